/*
 * Runs the QML lists' queries and exposes each result column as a named role. run() keeps the
 * text, values and connection so that requery() can repeat them, and it stamps the read with the
 * database change stamp that isOutdated() compares against. Each setQuery or setBoundQuery call
 * bumps the serial, so a release() for an older query does nothing.
 */
#include "sqlquerymodel.h"

#include "debuglog.h"

#include <QSqlError>
#include <QSqlRecord>

namespace {
const int kFirstColumnRole = Qt::UserRole + 1; // 257; Qt::UserRole itself stays free
}

CSqlQueryModel::CSqlQueryModel(QObject* parent)
    : QSqlQueryModel(parent)
{
}

CSqlQueryModel::~CSqlQueryModel() = default;

// The previous result may still hold an unfinished statement; finishing it
// first lets the new query see what other connections committed since.
void CSqlQueryModel::releaseQuery()
{
    QSqlQueryModel::clear();
}

void CSqlQueryModel::run(const QString& query, const QVariantList& values, const QString& connection)
{
    releaseQuery();
    m_query = query;
    m_values = values;
    m_connection = connection;
    m_repeatable = true;
    // Taken before the read: whatever is committed from here on makes the
    // rows outdated.
    m_readAt = CDbMan::changeStamp();
    // An empty name means the lists' own connection; a named one is looked up without opening it,
    // so a closed connection fails the check below.
    const QSqlDatabase db = connection.isEmpty() ? CDbMan::listDatabase()
                                                 : QSqlDatabase::database(connection, false);
    if (!db.isOpen()) {
        const QString error = QStringLiteral("no open connection for the list");
        debugLogError("CSqlQueryModel " + error.toStdString());
        // The error is set after setQuery, which would otherwise replace it with the empty
        // query's. The roles are rebuilt so that no old column names remain.
        QSqlQueryModel::setQuery(QSqlQuery());
        setLastError(QSqlError(error, QString(), QSqlError::ConnectionError));
        rebuildRoles();
        return;
    }
    QSqlQuery q(db);
    if (!q.prepare(query)) {
        debugLogError("CSqlQueryModel::setQuery() " + q.lastError().text().toStdString());
    } else {
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            debugLogError("CSqlQueryModel::setQuery() " + q.lastError().text().toStdString());
    }
    // A failed prepare or run is still handed over, so lastError() and the empty result reflect
    // it.
    QSqlQueryModel::setQuery(std::move(q));
    rebuildRoles();
}

void CSqlQueryModel::setQuery(const QString& query, const QSqlDatabase& db)
{
    ++m_serial;
    run(query, {}, db.isValid() ? db.connectionName() : QString());
}

void CSqlQueryModel::setQuery(const QString& query)
{
    setQuery(query, QSqlDatabase());
}

void CSqlQueryModel::setQuery(QSqlQuery query)
{
    ++m_serial;
    // Read already: neither when nor where can be told, nor can it run again.
    m_repeatable = false;
    m_readAt = DbChangeStamp();
    QSqlQueryModel::setQuery(std::move(query));
    rebuildRoles();
}

int CSqlQueryModel::setBoundQuery(const QString& query, const QVariantList& values)
{
    ++m_serial;
    run(query, values, QString());
    return m_serial;
}

bool CSqlQueryModel::isOutdated() const
{
    return !m_readAt.isValid() || CDbMan::changeStamp() != m_readAt;
}

bool CSqlQueryModel::requery()
{
    if (!m_repeatable)
        return false;
    // For example, a list scrolled to 300 rows fetches batches after the rerun until it holds 300
    // again or the result ends.
    const int shown = rowCount();
    run(m_query, m_values, m_connection);
    while (rowCount() < shown && canFetchMore())
        fetchMore();
    return true;
}

void CSqlQueryModel::release(int serial)
{
    if (serial != m_serial || !m_repeatable)
        return;
    m_repeatable = false;
    // With the stamp cleared, isOutdated() reports true, but checkOutdated() stays quiet because
    // the model is no longer repeatable.
    m_readAt = DbChangeStamp();
    releaseQuery();
}

void CSqlQueryModel::checkOutdated()
{
    if (m_repeatable && isOutdated())
        emit dataOutdated();
}

void CSqlQueryModel::rebuildRoles()
{
    m_roles.clear();
    for (int i = 0; i < record().count(); ++i)
        m_roles.insert(kFirstColumnRole + i, record().fieldName(i).toUtf8());
}

QVariant CSqlQueryModel::data(const QModelIndex& index, int role) const
{
    // Roles from Qt::UserRole up are columns, and Qt::UserRole itself maps to column -1, which
    // gives an empty value. For example, role 259 reads column 2 as its display text.
    if (role > Qt::UserRole - 1) {
        const int column = role - kFirstColumnRole;
        if (column < 0 || column >= record().count())
            return {};
        return QSqlQueryModel::data(this->index(index.row(), column, QModelIndex()), Qt::DisplayRole);
    }
    return QSqlQueryModel::data(index, role);
}

QHash<int, QByteArray> CSqlQueryModel::roleNames() const
{
    return m_roles;
}
