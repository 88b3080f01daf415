#ifndef MALVORANT_SQLQUERYMODEL_H
#define MALVORANT_SQLQUERYMODEL_H

#include "dbman.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QVariantList>

// Read-only list model behind the QML lists. Column i of the current result
// is role 257 + i, named after the column. QML keeps the role table of the
// first query it saw, so the queries one list switches between must keep their
// columns in the same positions (the views are laid out that way).
//
// A query given as text (without a connection) runs on the lists' own
// read-only connection (CDbMan::listDatabase()), never on the window's
// writing one: a result not read to its end keeps its read open there. The model keeps the query and
// its values, so that it can run them again once the database changed.
class CSqlQueryModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    explicit CSqlQueryModel(QObject* parent = nullptr);
    ~CSqlQueryModel() override;

    Q_INVOKABLE QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Q_INVOKABLE QHash<int, QByteArray> roleNames() const override;

    // Something was written to the database since the rows were read (also
    // when that can't be told).
    Q_INVOKABLE bool isOutdated() const;
    // Runs the kept query again and reads at least as many rows as it showed,
    // so that a list can stay where it was. False when there is none (a query
    // handed over as QSqlQuery, or one released).
    Q_INVOKABLE bool requery();
    // Ends the read of the query numbered `serial` (as setBoundQuery gave it)
    // and empties the model, unless another query replaced it since.
    Q_INVOKABLE void release(int serial);

public slots:
    void setQuery(const QString& query, const QSqlDatabase& db);
    void setQuery(const QString& query);
    void setQuery(QSqlQuery query);
    // The query with "?" placeholders and the values bound to them in order,
    // so that text typed by the user (a search filter) is never part of the
    // SQL. Gives the query's number, for release().
    int setBoundQuery(const QString& query, const QVariantList& values);
    // Emits dataOutdated() when the rows shown are outdated.
    void checkOutdated();

signals:
    // The rows shown are older than the database: a view may requery().
    void dataOutdated();

private:
    void run(const QString& query, const QVariantList& values, const QString& connection);
    void releaseQuery();
    void rebuildRoles();

    QHash<int, QByteArray> m_roles;
    // What requery() runs: the text, its values and the connection's name
    // (empty for the lists' connection).
    QString m_query;
    QVariantList m_values;
    QString m_connection;
    bool m_repeatable = false;
    int m_serial = 0;
    DbChangeStamp m_readAt;
};

#endif
