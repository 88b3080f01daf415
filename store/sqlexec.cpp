/*
 * Prepares, binds and runs one statement on the caller's query and logs it at level 2; when either
 * the prepare or the run fails, it records the failure, logs it with the caller's `where` tag and
 * returns false.
 */
#include "sqlexec.h"

#include "dbfailure.h"
#include "debuglog.h"

#include <QSqlError>

bool runQuery(QSqlQuery& query, const QString& sql, const QVariantList& values, const char* where)
{
    debugLog(2, std::string(where) + " " + sql.toStdString());
    if (!query.prepare(sql)) {
        noteDbFailure(query);
        logStoreFailure(std::string(where) + " unable to prepare \"" + sql.toStdString()
                        + "\", error=" + query.lastError().text().toStdString());
        return false;
    }
    // Values are bound in list order to the statement's placeholders.
    for (const QVariant& value : values) {
        // A null QString would be bound as NULL; an absent text is an empty one.
        if (value.metaType().id() == QMetaType::QString && value.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(value);
    }
    if (!query.exec()) {
        noteDbFailure(query);
        logStoreFailure(std::string(where) + " statement failed \"" + sql.toStdString()
                        + "\", error=" + query.lastError().text().toStdString());
        return false;
    }
    return true;
}
