#ifndef MALVORANT_TESTS_ALERTWATCH_H
#define MALVORANT_TESTS_ALERTWATCH_H

#include <QByteArray>
#include <QMetaMethod>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// Every alert the bridge raises through an object's qmlAlertBox* signals,
// whatever it is (those added later too), with its arguments, so that a
// journey can demand that a step raised none but those it expects.
class AlertWatch
{
public:
    // False when the object has no alert signal to watch.
    bool watch(QObject* object)
    {
        m_spies.clear();
        const QMetaObject* meta = object ? object->metaObject() : nullptr;
        for (int i = 0; meta && i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal || !method.name().startsWith("qmlAlertBox"))
                continue;
            auto spy = std::make_unique<QSignalSpy>(object, method);
            if (spy->isValid())
                m_spies.emplace_back(method.name(), std::move(spy));
        }
        return !m_spies.empty();
    }

    // The alerts raised since the last call, as "name(arguments)", leaving
    // out those named in expected; forgets them all.
    QStringList take(const QList<QByteArray>& expected = {})
    {
        QStringList out;
        for (auto& [name, spy] : m_spies) {
            for (const QList<QVariant>& args : std::as_const(*spy)) {
                if (expected.contains(name))
                    continue;
                QStringList texts;
                for (const QVariant& a : args)
                    texts << a.toString();
                out << QString::fromLatin1(name) + QLatin1Char('(') + texts.join(QStringLiteral(", "))
                        + QLatin1Char(')');
            }
            spy->clear();
        }
        return out;
    }

private:
    std::vector<std::pair<QByteArray, std::unique_ptr<QSignalSpy>>> m_spies;
};

#endif
