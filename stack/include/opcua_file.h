/* Platform layer: files. The one way a file is replaced: written beside the target, synced and
 * renamed over it, so that readers see either the old or the complete new file. */
#ifndef OPCUA_FILE_H
#define OPCUA_FILE_H

#include <stddef.h>

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Mode of a replaced file: that of the file it replaces, or 0644 for a new file. */
#define OPCUA_P_FILE_MODE_KEEP 0u

/* Writes uLength bytes to sPath: into a temporary file of unpredictable name created exclusively in
 * the same folder, synced, renamed over sPath, then the folder synced. When sPath is a symbolic link
 * (or a chain of them), its target is replaced that way, beside the target, and the link stays. Any
 * failure leaves sPath as it was, removes the temporary file and returns a Bad code, with *pErrno
 * (when given) set to the errno of the failing step. uMode is the new file's permission bits or
 * OPCUA_P_FILE_MODE_KEEP. */
OpcUa_StatusCode OpcUa_P_File_WriteAtomic(const OpcUa_CharA* sPath, const OpcUa_Void* pData, size_t uLength,
                                          OpcUa_UInt32 uMode, int* pErrno);

/* The same for a file made of uCount pieces, written one after the other. */
OpcUa_StatusCode OpcUa_P_File_WriteAtomicParts(const OpcUa_CharA* sPath, const OpcUa_Void* const* ppParts,
                                               const size_t* pLengths, size_t uCount, OpcUa_UInt32 uMode, int* pErrno);

/* Copies the regular file sSource to sPath the same way, in bounded chunks; any failure leaves
 * sPath as it was. BadNotFound / BadNotSupported: the source cannot be opened or is no regular file;
 * BadDeviceFailure: reading, writing or replacing failed; other codes: no temporary could be made. */
OpcUa_StatusCode OpcUa_P_File_CopyAtomic(const OpcUa_CharA* sSource, const OpcUa_CharA* sPath, OpcUa_UInt32 uMode,
                                         int* pErrno);

/* The two halves of the above, for replacing several files together: Stage writes the new content
 * into a synced temporary beside sPath and returns its name in *psTemporary (free() it); Commit
 * renames it over sPath and syncs the folder; Discard removes it. Stage replaces nothing. */
OpcUa_StatusCode OpcUa_P_File_Stage(const OpcUa_CharA* sPath, const OpcUa_Void* const* ppParts, const size_t* pLengths,
                                    size_t uCount, OpcUa_UInt32 uMode, OpcUa_CharA** psTemporary, int* pErrno);
OpcUa_StatusCode OpcUa_P_File_Commit(const OpcUa_CharA* sTemporary, const OpcUa_CharA* sPath, int* pErrno);
OpcUa_Void OpcUa_P_File_Discard(const OpcUa_CharA* sTemporary);

/* Creates an empty file of mode uMode exclusively beside sPath (no link followed), hidden, under a
 * name that fits the folder also when sPath's own name is as long as the folder takes; returns its
 * open descriptor and its name (free() it). */
OpcUa_StatusCode OpcUa_P_File_CreateTemporary(const OpcUa_CharA* sPath, OpcUa_UInt32 uMode, OpcUa_CharA** psTemporary,
                                              int* pFd, int* pErrno);

/* True when sPath names a regular file (after symlinks) that opening cannot block on. */
OpcUa_Boolean OpcUa_P_File_IsRegular(const OpcUa_CharA* sPath);

/* Reads a regular file of at most uMaxLength bytes into a new buffer (free() it). A FIFO, socket,
 * device or folder is refused without blocking: it is opened non-blocking and checked before reading.
 * BadNotFound: the file does not exist; BadNotSupported: no regular file; BadEncodingLimitsExceeded:
 * too large; BadResourceUnavailable: it cannot be opened or read. *pErrno (when given) tells why. */
OpcUa_StatusCode OpcUa_P_File_ReadRegular(const OpcUa_CharA* sPath, size_t uMaxLength, OpcUa_Byte** ppData,
                                          size_t* pLength, int* pErrno);

OPCUA_END_EXTERN_C

#endif
