// The *.uabinary form: an ExtensionObject (TypeId 15422, Encoding 1, Int32 Length, body) whose
// body is a UABinaryFileDataType holding the PubSubConfigurationDataType in its Body variant.
#include <opcua_decoder.h>
#include <opcua_encodeableobject.h>
#include <opcua_file.h>
#include <opcua_stream.h>
#include <uabase/uabinarydecoder.h>
#include <uabase/uabinaryencoder.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uafile.h>
#include <uabase/uanodeid.h>

#include "pubsub_p.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace PubSubBase {

namespace {

const OpcUa_UInt32 FileEncodingId = 15422; // UABinaryFileDataType_Encoding_DefaultBinary
// This is 2147483646, one below the largest Int32, so a length read under this limit cannot turn
// negative in the cast to the count of a UaByteString.
const OpcUa_Int64 MaxFileSize = 0x7FFFFFFE;

// The cause of a failed file write as a status: a missing folder, no permission, a target that is no
// regular file, a full disk; otherwise what the write returned.
OpcUa_StatusCode fileWriteStatus(OpcUa_StatusCode written, int error)
{
    // `error` is the errno of the failed write. ENOSPC, for example, becomes
    // BadResourceUnavailable, while a code without a case, such as EIO or 0, keeps the status of
    // the write.
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return OpcUa_BadNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return OpcUa_BadUserAccessDenied;
    case EISDIR:
    case EINVAL:
        return OpcUa_BadInvalidArgument;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return OpcUa_BadResourceUnavailable;
    default:
        return written;
    }
}

// Decodes a UABinaryFileDataType body into `file`. Null arrays keep their count -1 (and empty
// strings stay empty), so that a file another tool wrote saves back byte for byte. A failure is
// traced with the decoder's status and the body byte where decoding stopped.
UaStatus decodeBody(const OpcUa_Byte* data, OpcUa_UInt32 length, UaExtensionObjectValue& file)
{
    // An empty body still gives the stream a real address; with length 0 this byte is not part of
    // its data.
    static const OpcUa_Byte noBytes = 0;
    // `raw` points at the object inside `file`, so what is decoded here is what decodeFile later
    // finds through file.decodedObject().
    OpcUa_ExtensionObject* raw = file;
    void* body = createBody(*raw, OpcUa_UABinaryFileDataType_EncodeableType);
    if (body == nullptr)
    {
        return OpcUa_BadOutOfMemory;
    }
    // Both start as null and the later steps run only while the status is good, so the cleanup
    // below serves the failed paths as well as the good one.
    OpcUa_InputStream* stream = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_MemoryStream_CreateReadable(length > 0 ? data : &noBytes, length, 0, &stream);
    OpcUa_Decoder* decoder = OpcUa_Null;
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_BinaryDecoder_Create(&decoder);
    }
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    // The type table lets the decoder turn nested ExtensionObjects into structures. Without it the
    // configuration in the Body variant would stay an undecoded blob, and decodeFile would refuse
    // the file.
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    // loadConfiguration derives m_fileNulls from the kept -1 counts; with nulls turned into 0 that
    // difference would be lost before it could be recorded.
    context.KeepNullArrays = OpcUa_True;
    if (OpcUa_IsGood(status))
    {
        OpcUa_Handle handle = OpcUa_Null;
        // Open returns the handle that ReadEncodeable works on and that Close takes back, so both
        // stand inside the branch for a successful Open.
        status = decoder->Open(decoder, stream, &context, &handle);
        if (OpcUa_IsGood(status))
        {
            status = decoder->ReadEncodeable(static_cast<OpcUa_Decoder*>(handle), OpcUa_Null,
                                             &OpcUa_UABinaryFileDataType_EncodeableType, body);
            // The position has to be asked for before the stream is closed and deleted further
            // down.
            OpcUa_UInt32 position = 0;
            if (OpcUa_IsBad(status) && OpcUa_IsGood(OpcUa_Stream_GetPosition(stream, &position)))
            {
                traceError(10, "Error PubSubResources::loadConfiguration - invalid configuration file content - "
                               "cannot decode the body (0x%08lx after %u of %u bytes)",
                           static_cast<unsigned long>(status), position, length);
            }
            OpcUa_Decoder_Close(decoder, &handle);
        }
    }
    // The decoder goes before the stream it reads from.
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_MessageContext_Clear(&context);
    if (stream != OpcUa_Null)
    {
        OpcUa_Stream_Close(stream);
        OpcUa_Stream_Delete(&stream);
    }
    // A failed decode can leave the structure half filled, so it is released here. The precise
    // status appears in the trace; the caller gets BadDecodingError.
    if (OpcUa_IsBad(status))
    {
        OpcUa_ExtensionObject_Clear(raw);
        return OpcUa_BadDecodingError;
    }
    raw->BodySize = static_cast<OpcUa_Int32>(length);
    return OpcUa_Good;
}

// Decodes the header and the body; on success `file` holds the decoded UABinaryFileDataType.
UaStatus decodeFile(const UaByteString& content, UaExtensionObjectValue& file, OpcUa_UInt32& headerSize)
{
    // The fields are read in the order they have in the file, since a read moves the position on.
    // What follows the Length is left for decodeBody.
    UaBinaryDecoder decoder;
    if (decoder.open(content).isBad())
    {
        return OpcUa_BadDecodingError;
    }
    UaNodeId typeId;
    OpcUa_Byte encoding = 0;
    OpcUa_Int32 length = 0;
    if (OpcUa_IsBad(decoder.readNodeId("TypeId", typeId)))
    {
        traceError(10, "Error PubSubResources::loadConfiguration - invalid configuration file content - cannot get TypedId");
        return OpcUa_BadDecodingError;
    }
    if (OpcUa_IsBad(decoder.readByte("Encoding", encoding)))
    {
        traceError(10, "Error PubSubResources::loadConfiguration - invalid configuration file content - cannot get Encoding");
        return OpcUa_BadDecodingError;
    }
    // The position after the Length is the header size, which varies with the form of the NodeId:
    // the four-byte form gives 4 + 1 + 4 = 9 bytes, the seven-byte numeric form 7 + 1 + 4 = 12.
    if (OpcUa_IsBad(decoder.readInt32("Length", length)) || OpcUa_IsBad(decoder.getPosition(headerSize)))
    {
        traceError(10, "Error PubSubResources::loadConfiguration - invalid configuration file content - cannot get Length");
        return OpcUa_BadDecodingError;
    }
    // The three checks below do not return at once, so that the trace names each wrong field and
    // not just the first.
    bool valid = true;
    // Header and body must fill the content exactly: with a 9-byte header and 109 bytes of content
    // the Length has to be 100, so a cut file and one with trailing bytes are both refused. The
    // sum is taken in 64 bits, as a Length near the Int32 maximum plus the header would overflow.
    if (length < 0 || static_cast<OpcUa_Int64>(length) + headerSize != content.length())
    {
        traceError(10, "Error PubSubResources::loadConfiguration - invalid configuration file content - length invalid");
        valid = false;
    }
    // The decoded ids are compared, not their bytes, so a longer NodeId form of the same id is
    // accepted too.
    if (typeId != UaNodeId(FileEncodingId, 0))
    {
        traceError(10, "Error PubSubResources::loadConfiguration - invalid configuration file content - type is not UABinaryFileDataType");
        valid = false;
    }
    // Encoding 1 marks a body held as a ByteString; 0 would mean no body and 2 an XML one.
    if (encoding != 1)
    {
        traceError(10, "Error PubSubResources::loadConfiguration - invalid configuration file content - wrong encoding");
        valid = false;
    }
    if (!valid)
    {
        return OpcUa_BadDecodingError;
    }

    // The length check above guarantees that `length` bytes lie behind the header.
    if (decodeBody(content.data() + headerSize, static_cast<OpcUa_UInt32>(length), file).isBad())
    {
        return OpcUa_BadDecodingError;
    }
    const auto* body = static_cast<const OpcUa_UABinaryFileDataType*>(file.decodedObject());
    // Value is a union: its ExtensionObject pointer has a meaning only for a scalar of that type,
    // so both tags are tested before it is read.
    const OpcUa_ExtensionObject* inner =
        body->Body.Datatype == OpcUaType_ExtensionObject && body->Body.ArrayType == OpcUa_VariantArrayType_Scalar
            ? body->Body.Value.ExtensionObject
            : nullptr;
    // An inner object that was not decoded has another encoding and fails here. Comparing the
    // descriptor's address proves the structure type, and loadConfiguration relies on that when it
    // casts the object without asking again.
    if (inner == nullptr || inner->Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject ||
        inner->Body.EncodeableObject.Type != &OpcUa_PubSubConfigurationDataType_EncodeableType ||
        inner->Body.EncodeableObject.Object == nullptr)
    {
        traceError(10, "Error PubSubResources::loadConfiguration - invalid configuration file content");
        return OpcUa_BadDecodingError;
    }
    return OpcUa_Good;
}

// Declared ahead of its definition because loadConfiguration already encodes what it has just
// decoded.
UaStatus encodeFile(UaByteString& content, const OpcUa_PubSubConfigurationDataType& configuration,
                    const UaStringArray& namespaces, const UaStructureDescriptions& structures,
                    const UaEnumDescriptions& enums, const UaSimpleTypeDescriptions& simpleTypes,
                    const UaString& schemaLocation, const UaKeyValuePairs& fileHeader, const PubSubFileNulls& nulls);

} // namespace

// The blob is decoded, its parts go to the members, an initialised stack gets the original bytes,
// and after that the namespace indices are mapped to the target table. A failure on the way
// empties the object again. m_mutex is held meanwhile and intitializeStack locks it once more on
// the same thread, so it must be recursive.
UaStatus PubSubResources::loadConfiguration(const UaByteString& content, bool initStack,
                                            const UaStringArray& targetNamespaces)
{
    traceProgramFlow(10, "--> PubSubResources::loadConfiguration with config blob, initStack = %u",
                     initStack ? 1u : 0u);
    // Earlier content goes first, so a load that fails does not leave the previous configuration
    // in place.
    clear();
    UaMutexGuard guard(m_mutex);
    UaStatus result;
    if (initStack)
    {
        result = intitializeStack();
    }
    // Empty content is not an error here: with initStack set, such a call merely initialises the
    // stack.
    if (result.isGood() && content.length() > 0)
    {
        UaExtensionObjectValue file;
        OpcUa_UInt32 headerSize = 0;
        result = decodeFile(content, file, headerSize);
        if (result.isGood())
        {
            auto* body = static_cast<OpcUa_UABinaryFileDataType*>(file.decodedObject());
            m_namespaces = UaStringArray(body->NoOfNamespaces, body->Namespaces);
            m_structureDataTypes = UaStructureDescriptions(body->NoOfStructureDataTypes, body->StructureDataTypes);
            m_enumDataTypes = UaEnumDescriptions(body->NoOfEnumDataTypes, body->EnumDataTypes);
            m_simpleDataTypes = UaSimpleTypeDescriptions(body->NoOfSimpleDataTypes, body->SimpleDataTypes);
            m_schemaLocation = UaString(&body->SchemaLocation);
            m_fileHeader = UaKeyValuePairs(body->NoOfFileHeader, body->FileHeader);
            // A null array and an empty one both arrive in the members without elements. The flags
            // keep the difference, so that encodeFile can write -1 again instead of 0.
            m_fileNulls.namespaces = body->NoOfNamespaces < 0;
            m_fileNulls.structureDataTypes = body->NoOfStructureDataTypes < 0;
            m_fileNulls.enumDataTypes = body->NoOfEnumDataTypes < 0;
            m_fileNulls.simpleDataTypes = body->NoOfSimpleDataTypes < 0;
            m_fileNulls.fileHeader = body->NoOfFileHeader < 0;
            // An empty string has content but no length, a null string has no content; in the file
            // these are the lengths 0 and -1.
            m_fileNulls.emptySchemaLocation =
                body->SchemaLocation.strContent != nullptr && body->SchemaLocation.uLength == 0;
            // The decoded configuration moves to the resources.
            OpcUa_ExtensionObject* inner = body->Body.Value.ExtensionObject;
            m_configuration = static_cast<OpcUa_PubSubConfigurationDataType*>(inner->Body.EncodeableObject.Object);
            // Ownership has passed to m_configuration. With the pointer left in place, the
            // destructor of `file` would free the structure while the resources still use it.
            inner->Body.EncodeableObject.Object = nullptr;
            inner->Encoding = OpcUa_ExtensionObjectEncoding_None;
            isInitialized = true;
            // A file in forms longer than ours: kept, to be saved back while nothing changes.
            UaByteString ours;
            // The tree is encoded while it is certainly unchanged. If another tool wrote, say, the
            // TypeId in seven bytes where this encoder takes four, the results differ and both are
            // kept: saveConfiguration recognises the unchanged tree by m_loadedForm and returns
            // m_loadedContent. A failure to encode does not fail the load.
            if (encodeFile(ours, *m_configuration, m_namespaces, m_structureDataTypes, m_enumDataTypes,
                           m_simpleDataTypes, m_schemaLocation, m_fileHeader, m_fileNulls)
                    .isGood() &&
                !(ours == content))
            {
                m_loadedContent = content;
                m_loadedForm = ours;
            }
            if (stackInitialized)
            {
                // The stack gets the file's own bytes, before mapNamespaceTable runs, so its copy
                // keeps the file's namespace indices.
                result = configureStack(content, headerSize);
            }
        }
    }
    // Without a target table, or without namespaces in the file, the indices stay as the file has
    // them.
    if (result.isGood() && targetNamespaces.length() > 0 && m_namespaces.length() > 0)
    {
        result = mapNamespaceTable(targetNamespaces);
        // The mapping back need not give the file's indices (a file index of the standard URI
        // becomes 0): an unchanged tree is told by its mapped form instead.
        if (result.isGood() && m_mappedTarget.length() > 0 &&
            encodeFile(m_mappedLoadForm, *m_configuration, m_namespaces, m_structureDataTypes, m_enumDataTypes,
                       m_simpleDataTypes, m_schemaLocation, m_fileHeader, m_fileNulls)
                .isGood())
        {
            m_loadedContent = content;
        }
    }
    if (result.isBad())
    {
        clear();
    }
    traceProgramFlow(10, "<-- PubSubResources::loadConfiguration [ret=0x%lx]",
                     static_cast<unsigned long>(result.statusCode()));
    return result;
}

// The file is read whole and handed to the byte string overload. When reading fails, the function
// returns before that call, so a configuration loaded earlier stays; content that cannot be
// decoded, by contrast, empties the object.
UaStatus PubSubResources::loadConfiguration(const UaString& filePath, bool initStack, const UaStringArray& targetNamespaces)
{
    traceProgramFlow(10, "--> PubSubResources::loadConfiguration from file %s, initStack = %u", filePath.utf8Text(),
                     initStack ? 1u : 0u);
    UaStatus result;
    UaByteString content;
    {
        // A regular file only, opened without waiting: a FIFO's open would block until a writer came.
        OpcUa_Byte* bytes = OpcUa_Null;
        size_t length = 0;
        int error = 0;
        const OpcUa_StatusCode read =
            OpcUa_P_File_ReadRegular(filePath.utf8Text(), size_t(MaxFileSize), &bytes, &length, &error);
        // A file of length 0 has an invalid size here, although the byte string overload accepts
        // empty content. `bytes` is freed in this branch too, as the read may have succeeded.
        if (read == OpcUa_BadEncodingLimitsExceeded || (OpcUa_IsGood(read) && length == 0))
        {
            std::free(bytes);
            struct stat info;
            // The size serves the trace text alone; if stat fails, it is given as 0.
            const long long size = ::stat(filePath.utf8Text(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
            traceError(10, "Error PubSubResources::loadConfiguration - Cannot load PubSub config file %s - invalid size %lld",
                       filePath.utf8Text(), size);
            return OpcUa_BadConfigurationError;
        }
        if (OpcUa_IsBad(read))
        {
            if (read == OpcUa_BadNotSupported || read == OpcUa_BadNotFound)
            {
                traceError(10, "Error PubSubResources::loadConfiguration - Cannot load PubSub config file %s - %s",
                           filePath.utf8Text(),
                           read == OpcUa_BadNotSupported ? "not a regular file" : "file does not exist");
            }
            else
            {
                // With an error code of 0 strerror would describe a success, so EIO takes its
                // place.
                traceError(10,
                           "Error PubSubResources::loadConfiguration - Cannot load PubSub config file %s - "
                           "file cannot be read (%s)",
                           filePath.utf8Text(), std::strerror(error ? error : EIO));
            }
            return OpcUa_BadConfigurationError;
        }
        // The buffer is freed on the next line, so `content` has to hold its own copy.
        content = UaByteString(static_cast<OpcUa_Int32>(length), bytes);
        std::free(bytes);
    }
    result = loadConfiguration(content, initStack, targetNamespaces);
    traceProgramFlow(10, "<-- PubSubResources::loadConfiguration [ret=0x%lx]",
                     static_cast<unsigned long>(result.statusCode()));
    return result;
}

// The empty target table skips the mapping of the namespace indices.
UaStatus PubSubResources::loadConfiguration(const UaString& filePath, bool initStack)
{
    return loadConfiguration(filePath, initStack, UaStringArray());
}

namespace {

// The file's bytes from its parts.
UaStatus encodeFile(UaByteString& content, const OpcUa_PubSubConfigurationDataType& configuration,
                    const UaStringArray& namespaces, const UaStructureDescriptions& structures,
                    const UaEnumDescriptions& enums, const UaSimpleTypeDescriptions& simpleTypes,
                    const UaString& schemaLocation, const UaKeyValuePairs& fileHeader, const PubSubFileNulls& nulls)
{
    // The body is built as a structure, encoded on its own and then appended, because its length
    // stands before it in the file. `content` is assigned in the last step, so a failed encoding
    // leaves it as it was.
    UaBinaryEncoder encoder;
    UaStatus result = encoder.open(8000);
    if (result.isGood())
    {
        result = encoder.writeNodeId("TypeId", UaNodeId(FileEncodingId, 0));
    }
    if (result.isGood())
    {
        result = encoder.writeByte("Encoding", 1);
    }
    // `file` owns what is linked into it. The parts below are linked right after their allocation,
    // so its destructor frees them on the failing paths too.
    UaExtensionObjectValue file;
    auto* body = result.isGood() ? static_cast<OpcUa_UABinaryFileDataType*>(
                                       createBody(*static_cast<OpcUa_ExtensionObject*>(file), OpcUa_UABinaryFileDataType_EncodeableType))
                                 : nullptr;
    OpcUa_ExtensionObject* inner = nullptr;
    OpcUa_PubSubConfigurationDataType* copy = nullptr;
    if (body != nullptr)
    {
        // The stack's allocator is needed because clearing the variant frees this pointer with the
        // matching call. The object is initialised before it is linked in, or a clear would work
        // on random memory.
        inner = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
        if (inner != nullptr)
        {
            OpcUa_ExtensionObject_Initialize(inner);
            // The two tags tell the encoder and the clear function what the pointer is; without
            // them the configuration would be neither written nor freed.
            body->Body.Datatype = OpcUaType_ExtensionObject;
            body->Body.ArrayType = OpcUa_VariantArrayType_Scalar;
            body->Body.Value.ExtensionObject = inner;
            copy = static_cast<OpcUa_PubSubConfigurationDataType*>(
                createBody(*inner, OpcUa_PubSubConfigurationDataType_EncodeableType));
        }
    }
    // One check covers three failures: the file body, the inner object or the configuration
    // structure could not be created.
    if (result.isGood() && copy == nullptr)
    {
        traceError(2, "Error PubSubResources::saveConfiguration - failed to create an extension object");
        result = OpcUa_BadInternalError;
    }
    if (result.isGood())
    {
        // A deep copy is needed because `file` releases its content at the end, while the caller
        // keeps its configuration.
        result = OpcUa_PubSubConfigurationDataType_CopyTo(&configuration, copy);
    }
    if (result.isGood())
    {
        // The array is copied and the copy's elements pass to the body, which frees them later.
        // The count is taken before releaseRaw, after which the copy no longer has the elements.
        // An empty array leaves the initial count of 0. The four blocks below work alike.
        if (namespaces.length() > 0)
        {
            UaStringArray copied(namespaces);
            body->NoOfNamespaces = static_cast<OpcUa_Int32>(copied.length());
            body->Namespaces = copied.releaseRaw();
        }
        if (structures.length() > 0)
        {
            UaStructureDescriptions copied(structures);
            body->NoOfStructureDataTypes = static_cast<OpcUa_Int32>(copied.length());
            body->StructureDataTypes = copied.releaseRaw();
        }
        if (enums.length() > 0)
        {
            UaEnumDescriptions copied(enums);
            body->NoOfEnumDataTypes = static_cast<OpcUa_Int32>(copied.length());
            body->EnumDataTypes = copied.releaseRaw();
        }
        if (simpleTypes.length() > 0)
        {
            UaSimpleTypeDescriptions copied(simpleTypes);
            body->NoOfSimpleDataTypes = static_cast<OpcUa_Int32>(copied.length());
            body->SimpleDataTypes = copied.releaseRaw();
        }
        if (fileHeader.length() > 0)
        {
            UaKeyValuePairs copied(fileHeader);
            body->NoOfFileHeader = static_cast<OpcUa_Int32>(copied.length());
            body->FileHeader = copied.releaseRaw();
        }
        if (!schemaLocation.isNull() && schemaLocation.byteSize() > 0)
        {
            schemaLocation.copyOut(&body->SchemaLocation);
        }
        else if (nulls.emptySchemaLocation)
        {
            // Left alone, the string would stay null and be written with length -1 instead of the
            // 0 the file had.
            result = OpcUa_String_AttachCopy(&body->SchemaLocation, "");
        }
        // The flag matters only while the array is still empty: count 0 becomes -1, but an array
        // that was null at load and has 2 entries now keeps its 2.
        auto keepNull = [](bool wasNull, OpcUa_Int32& count) {
            if (wasNull && count == 0)
            {
                count = -1;
            }
        };
        keepNull(nulls.namespaces, body->NoOfNamespaces);
        keepNull(nulls.structureDataTypes, body->NoOfStructureDataTypes);
        keepNull(nulls.enumDataTypes, body->NoOfEnumDataTypes);
        keepNull(nulls.simpleDataTypes, body->NoOfSimpleDataTypes);
        keepNull(nulls.fileHeader, body->NoOfFileHeader);
        if (result.isGood())
        {
            // This turns the decoded structure into bytes, which binaryBody() below depends on.
            result = file.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary);
        }
        if (result.isBad())
        {
            traceError(2, "Error PubSubResources::saveConfiguration - failed to encode structure to binary");
        }
        else
        {
            // A ByteString is written as an Int32 length and its bytes, just what the
            // ExtensionObject needs for Length and body: a 100-byte body adds 104 bytes.
            result = encoder.writeByteString("Body", UaByteString(*file.binaryBody()));
        }
    }
    if (result.isGood())
    {
        result = encoder.detachBuffer(content);
    }
    return result;
}

// Replaces the file at `filePath` by `content` in one step: a failed save leaves it as it was.
UaStatus writeFile(const UaString& filePath, const UaByteString& content)
{
    // The system's error code gives both the trace text and the returned status: a missing folder
    // ends as ENOENT and thus as BadNotFound.
    int error = 0;
    const OpcUa_StatusCode written = OpcUa_P_File_WriteAtomic(filePath.utf8Text(), content.data(),
                                                              (size_t)content.length(), OPCUA_P_FILE_MODE_KEEP, &error);
    if (OpcUa_IsBad(written))
    {
        traceError(2, "Error PubSubResources::saveConfiguration - failed to write the configuration to file (%s)",
                   std::strerror(error));
        return fileWriteStatus(written, error);
    }
    return OpcUa_Good;
}

} // namespace

// This overload works on its arguments alone, reads no member and so takes no lock.
UaStatus PubSubResources::saveConfiguration(UaByteString& content, const OpcUa_PubSubConfigurationDataType& configuration,
                                            const UaStringArray& namespaces, const UaStructureDescriptions& structures,
                                            const UaEnumDescriptions& enums, const UaSimpleTypeDescriptions& simpleTypes,
                                            const UaString& schemaLocation, const UaKeyValuePairs& fileHeader,
                                            const FileNulls& nulls)
{
    traceProgramFlow(10, "--> PubSubResources::saveConfiguration");
    const UaStatus result = encodeFile(content, configuration, namespaces, structures, enums, simpleTypes,
                                       schemaLocation, fileHeader, nulls);
    traceProgramFlow(10, "<-- PubSubResources::saveConfiguration [ret=0x%lx]",
                     static_cast<unsigned long>(result.statusCode()));
    return result;
}

// Encoding comes first and goes to memory, so a configuration that cannot be encoded does not
// touch the file.
UaStatus PubSubResources::saveConfiguration(const UaString& filePath, const OpcUa_PubSubConfigurationDataType& configuration,
                                            const UaStringArray& namespaces, const UaStructureDescriptions& structures,
                                            const UaEnumDescriptions& enums, const UaSimpleTypeDescriptions& simpleTypes,
                                            const UaString& schemaLocation, const UaKeyValuePairs& fileHeader,
                                            const FileNulls& nulls)
{
    traceProgramFlow(10, "--> PubSubResources::saveConfiguration to file %s", filePath.utf8Text());
    UaByteString content;
    UaStatus result = saveConfiguration(content, configuration, namespaces, structures, enums, simpleTypes,
                                        schemaLocation, fileHeader, nulls);
    if (result.isGood())
    {
        result = writeFile(filePath, content);
    }
    traceProgramFlow(10, "<-- PubSubResources::saveConfiguration [ret=0x%lx]",
                     static_cast<unsigned long>(result.statusCode()));
    return result;
}

UaStatus PubSubResources::saveConfiguration(UaByteString& content)
{
    UaMutexGuard guard(m_mutex);
    if (!isInitialized)
    {
        traceError(10, "Error PubSubResources::saveConfiguration - no configuration available");
        return OpcUa_BadInvalidState;
    }
    OpcUa_PubSubConfigurationDataType mapped;
    // The structure is initialised even if mappedBack leaves it unused, since the clear below runs
    // in both cases.
    OpcUa_PubSubConfigurationDataType_Initialize(&mapped);
    UaStringArray namespaces;
    // A true result selects `mapped` and `namespaces`, the tree brought back from the target
    // table, in place of the members.
    const bool remapped = mappedBack(mapped, namespaces);
    const UaStatus result = saveConfiguration(content, remapped ? mapped : *m_configuration,
                                              remapped ? namespaces : m_namespaces, m_structureDataTypes,
                                              m_enumDataTypes, m_simpleDataTypes, m_schemaLocation, m_fileHeader,
                                              m_fileNulls);
    OpcUa_PubSubConfigurationDataType_Clear(&mapped);
    // Unchanged since the load: the file's own bytes, also where another tool chose longer forms.
    if (result.isGood() && m_loadedForm.length() > 0 && content == m_loadedForm)
    {
        content = m_loadedContent;
    }
    else if (result.isGood() && remapped && m_mappedLoadForm.length() > 0)
    {
        UaByteString current;
        // The tree is encoded once more as it stands, in target indices, and compared with the
        // snapshot taken after the mapping at load. If both are equal, the file's bytes are
        // returned; otherwise the mapped back encoding stays.
        if (encodeFile(current, *m_configuration, m_namespaces, m_structureDataTypes, m_enumDataTypes, m_simpleDataTypes,
                       m_schemaLocation, m_fileHeader, m_fileNulls)
                .isGood() &&
            current == m_mappedLoadForm)
        {
            content = m_loadedContent;
        }
    }
    return result;
}

UaStatus PubSubResources::saveConfiguration(const UaString& filePath)
{
    // The lock covers encoding and writing, so two such saves of one object cannot overlap. The
    // call below locks m_mutex again on the same thread.
    UaMutexGuard guard(m_mutex);
    traceProgramFlow(10, "--> PubSubResources::saveConfiguration to file %s", filePath.utf8Text());
    UaByteString content;
    UaStatus result = saveConfiguration(content);
    if (result.isGood())
    {
        result = writeFile(filePath, content);
    }
    traceProgramFlow(10, "<-- PubSubResources::saveConfiguration [ret=0x%lx]",
                     static_cast<unsigned long>(result.statusCode()));
    return result;
}

} // namespace PubSubBase
