// Qt meta types of the kit's value classes, so that they travel in QVariants and queued signals.
// qzenRegisterValueMetaTypes() registers them all under their class names; it is cheap to repeat.
#ifndef QZENMETATYPES_H
#define QZENMETATYPES_H

#include <QMetaType>

#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uavariant.h>

Q_DECLARE_METATYPE(UaVariant)
Q_DECLARE_METATYPE(UaNodeId)
Q_DECLARE_METATYPE(UaExpandedNodeId)
Q_DECLARE_METATYPE(UaByteString)
Q_DECLARE_METATYPE(UaString)
Q_DECLARE_METATYPE(UaGuid)
Q_DECLARE_METATYPE(UaQualifiedName)
Q_DECLARE_METATYPE(UaLocalizedText)
Q_DECLARE_METATYPE(UaStatusCode)
Q_DECLARE_METATYPE(UaEnumDefinition)
Q_DECLARE_METATYPE(UaInt32Array)
Q_DECLARE_METATYPE(OpcUa_MessageSecurityMode)
Q_DECLARE_METATYPE(OpcUa_UserTokenType)

void qzenRegisterValueMetaTypes();

#endif
