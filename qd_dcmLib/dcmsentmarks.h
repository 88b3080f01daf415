#ifndef MALVORANT_DCMSENTMARKS_H
#define MALVORANT_DCMSENTMARKS_H

#include <QList>
#include <QSet>
#include <QString>

class CFileMan;

// Recordings that reached the PACS but whose mark (pacsTs, pacsStatus 2)
// the database refused. They are never sent again: the mark is tried again
// at each call of retry() until the database takes it. So that a restart in
// between does not send them as new, they are also kept in a small file of
// the data folder, which goes once every mark is stored. GUI thread only.
class CDcmSentMarks
{
public:
    static constexpr const char* kFileName = "pacs-sent-unmarked.txt";

    // Reads the recordings a former run could not mark.
    explicit CDcmSentMarks(CFileMan* files);

    CDcmSentMarks(const CDcmSentMarks&) = delete;
    CDcmSentMarks& operator=(const CDcmSentMarks&) = delete;

    // Marks the recording as sent; when the database refuses, it is kept
    // for retry() (and in the file). True when the mark is stored.
    bool mark(int ecgId);
    // Tries the marks still owed; returns how many are still owed.
    int retry();
    bool isOwed(int ecgId) const { return m_owed.contains(ecgId); }
    QList<int> owed() const;

private:
    void load();
    // Writes the owed marks to the file, or removes it when none is owed.
    bool save();
    QString path() const;

    CFileMan* m_files = nullptr;
    QSet<int> m_owed;
};

#endif
