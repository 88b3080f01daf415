#ifndef MALVORANT_DICOMUID_H
#define MALVORANT_DICOMUID_H

#include <QByteArray>
#include <QString>
#include <QUuid>

// A new DICOM UID under root (DCMTK's site root for instance UIDs when root is
// empty): the root followed by the generator's own numeric components. Returns
// an empty text, with an error line, when root is not a valid UID prefix or
// leaves no room for a complete UID of at most 64 characters.
QString makeDicomUid(const QString& root = QString());

// The UID a name stands for: the same name in the same name space always
// gives the same UID, another name another one. A name-based UUID (RFC 4122,
// version 5) written as a UID under 2.25, the root of UUID-derived UIDs.
QString dicomUidOfName(const QUuid& nameSpace, const QByteArray& name);

// True for a syntactically valid DICOM UID: 1 to 64 characters, dot-separated
// components of digits, no empty component, no leading zero in a component
// of more than one digit.
bool isValidDicomUid(const QString& uid);

#endif
