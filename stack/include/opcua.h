/* Umbrella header of the OpcUa stack. */
#ifndef OPCUA_H
#define OPCUA_H

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "opcua_builtintypes.h"
#include "opcua_platform.h"
#include "opcua_proxystub.h"
#include "opcua_stream.h"
#include "opcua_messagecontext.h"
#include "opcua_encoder.h"
#include "opcua_decoder.h"
#include "opcua_encodeableobject.h"
#include "opcua_identifiers.h"
#include "opcua_types.h"
#include "opcua_channel.h"
#include "opcua_url.h"
#include "opcua_clientapi.h"
#include "opcua_crypto.h"
#include "opcua_pki.h"

#endif
