#ifndef MALVORANT_DCMSENTMARKS_H
#define MALVORANT_DCMSENTMARKS_H

#include <QList>
#include <QSet>
#include <QString>

class CFileMan;

// Recordings that reached the PACS but whose mark (pacsTs, pacsStatus 2) is
// not stored yet. The worker that stored a recording on the PACS writes its
// id to a small file of the data folder, on the disk, before anything else
// happens (recordDelivery); only then is the mark tried, and the id leaves
// the file once the database holds the mark. So a kill at any moment between
// the PACS's answer and the mark never sends a recording twice: a restart
// reads the file and marks what it names. A mark the database refuses stays
// owed and is tried again at each call of retry(). The object is used on the
// GUI thread only; recordDelivery from any thread.
class CDcmSentMarks
{
public:
    static constexpr const char* kFileName = "pacs-sent-unmarked.txt";

    // Reads the recordings a former run could not mark.
    explicit CDcmSentMarks(CFileMan* files);

    CDcmSentMarks(const CDcmSentMarks&) = delete;
    CDcmSentMarks& operator=(const CDcmSentMarks&) = delete;

    // The file in a data folder (which ends with a separator or not).
    static QString filePathIn(const QString& dataFolder);
    // Adds the recording to the file of dataFolder and waits until it is on
    // the disk; false (with the reason logged) when it can't be written.
    static bool recordDelivery(const QString& dataFolder, int ecgId);

    // Marks the recording as sent; when the database refuses, it is kept
    // for retry() (and in the file). True when the mark is stored.
    bool mark(int ecgId);
    // Tries the marks still owed; returns how many are still owed.
    int retry();
    bool isOwed(int ecgId) const { return m_owed.contains(ecgId); }
    QList<int> owed() const;

private:
    void load();
    // Rewrites the file: what it names (deliveries of workers included) and
    // what is owed, without the recordings marked since; removes it when
    // nothing is left.
    bool save(const QSet<int>& marked = {});
    QString path() const;

    CFileMan* m_files = nullptr;
    QSet<int> m_owed;
};

#endif
