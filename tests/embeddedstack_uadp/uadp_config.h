// Configuration builder over the PubSub stack's value records, an in-memory network backend whose
// sends are captured and looped back to the armed receives, and a recorder of announced field
// queues. Shared by the stack's tests and its benchmark.
#pragma once

#include <embeddedstack/pubsub.h>
#include <embeddedstack/ua_dict.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace uadptest {

// ---------------------------------------------------------------------------------------------
// Configuration builder

struct FieldDef {
    // The type serves twice when the records are built: as the built-in type and as the numeric id
    // of the data type in namespace 0. A maxLength of 0 is passed on unchanged.
    std::string name;
    uint8_t type;
    uint32_t maxLength = 0;
};

// Writers refer to a data set by this name, so it has to equal their dataSet text. The builder
// does not check that a match exists.
struct DataSetDef {
    std::string name;
    std::vector<FieldDef> fields;
    uint32_t major = 0, minor = 0;
    ua_guid classId{};
};

// The masks, size, number and offset are copied as they are into the writer and its UADP settings,
// so a test can also describe combinations that the stack should judge.
struct WriterDef {
    std::string name;
    uint16_t id = 1;
    std::string dataSet;
    uint32_t fieldMask = 0; // DataSetFieldContentMask
    uint32_t dsmMask = 0;   // DataSetMessageContentMask
    uint32_t keyFrames = 1;
    uint16_t configuredSize = 0, nmn = 0, offset = 0;
    bool enabled = true;
};

struct WriterGroupDef {
    std::string name = "WG";
    uint16_t id = 1;
    double interval = 100;
    // Comes to 0x076, the same default as in ReaderDef. A test that changes one side usually has
    // to consider the other.
    uint32_t nmMask = 0x002 | 0x004 | 0x010 | 0x020 | 0x040;
    int32_t ordering = 0;
    uint32_t groupVersion = 0;
    int32_t security = 1;
    uint32_t maxSize = 1500;
    bool enabled = true;
    std::vector<WriterDef> writers;
};

struct PublisherId {
    // The type decides which member counts: text for a String, number for the integer types. The
    // default, UInt16 1, is shared by connections and readers, so the two match unless a test
    // changes one.
    PublisherId(uint8_t t = UA_VT_UINT16, uint64_t n = 1, std::string s = {}) : type(t), number(n), text(std::move(s)) {}
    uint8_t type;
    uint64_t number;
    std::string text;
};

// Defaults mirror those of the writer side (publisher UInt16 1, group 1, writer 1), so a test sets
// only what should differ.
struct ReaderDef {
    std::string name;
    PublisherId publisher;
    uint16_t groupId = 1, writerId = 1;
    std::vector<FieldDef> fields;
    uint32_t fieldMask = 0;
    uint32_t nmMask = 0x002 | 0x004 | 0x010 | 0x020 | 0x040;
    uint32_t dsmMask = 0;
    uint32_t keyFrames = 1;
    uint16_t nmn = 0, offset = 0;
    uint32_t groupVersion = 0;
    ua_guid classId{};
    uint32_t major = 0; // the metadata's ConfigurationVersion.MajorVersion
    bool enabled = true;
};

struct ReaderGroupDef {
    std::string name = "RG";
    uint32_t maxSize = 1500;
    int32_t security = 1;
    bool enabled = true;
    std::vector<ReaderDef> readers;
};

struct ConnectionDef {
    std::string name = "Conn";
    // MemoryBackend accepts a connection by the 24 characters of this text; a connection with
    // another beginning is not taken by it.
    std::string profile = "urn:kestrova:test:memory";
    PublisherId publisher;
    bool enabled = true;
    std::vector<WriterGroupDef> groups;
    std::vector<ReaderGroupDef> readerGroups;
};

struct ConfigDef {
    bool enabled = true;
    std::vector<DataSetDef> dataSets;
    std::vector<ConnectionDef> connections;
};

// A reader of writer `writerId` (writer group 1) with one Int32 field.
inline ReaderDef int32Reader(std::string name, uint16_t writerId)
{
    // Writer group, publisher and masks keep their defaults, so the reader fits a default
    // connection that has a writer with this id.
    ReaderDef r;
    r.name = std::move(name);
    r.writerId = writerId;
    r.fields = {{"V", UA_VT_INT32}};
    return r;
}

// One connection whose one reader group holds `readers`.
inline ConfigDef readersOnly(std::vector<ReaderDef> readers)
{
    // There are no data sets and no writer groups, so nothing is published; messages for these
    // readers have to come in through MemoryBackend::deliver.
    ConfigDef c;
    ConnectionDef conn;
    ReaderGroupDef rg;
    rg.readers = std::move(readers);
    conn.readerGroups.push_back(rg);
    c.connections.push_back(conn);
    return c;
}

// Owns the value records of one PubSubConfigurationDataType built from a description.
class ConfigBuilder
{
public:
    // The complete tree is built here. The records point into this object's own storage, so the
    // builder must live as long as they are in use.
    explicit ConfigBuilder(const ConfigDef& def) { build(def); }
    // A copy would hold pointers into the storage of the object it was made from, hence no
    // copying.
    ConfigBuilder(const ConfigBuilder&) = delete;
    ConfigBuilder& operator=(const ConfigBuilder&) = delete;

    const ua_variant& variant() const { return variant_; }
    // Gives write access to the very record that the variant refers to, so a change made after
    // building is seen through variant() as well.
    ua_pubsubconfigurationdatatype& config() { return config_; }

private:
    // Returns zeroed storage for n plain records, so members that the builder leaves alone are 0
    // or null. The extra byte keeps the block non-empty: with n = 0 it is one byte long and the
    // pointer still valid.
    template <typename T>
    T* array(size_t n)
    {
        blocks_.emplace_back(n * sizeof(T) + 1, 0);
        return reinterpret_cast<T*>(blocks_.back().data());
    }

    // The string is stored first and the record then points at the stored characters, so the
    // caller's text may be a temporary.
    void text(ua_string& s, const std::string& t)
    {
        strings_.push_back(t);
        ua_string_attach_const(&s, strings_.back().c_str());
    }

    // Fills in what a decoded extension object needs: both type ids and the dictionary index,
    // looked up by structure name, plus the pointer to the body. The name has to be that of T,
    // which the compiler can't check.
    template <typename T>
    void extension(ua_extensionobject& eo, const char* structure, T* body)
    {
        uint32_t index = 0;
        const ua_dict_structure* d = ua_dict_ns0_structure(structure, &index);
        // An unknown structure name stops the process here, because its entry is read on the next
        // line.
        if (d == nullptr) std::abort();
        ua_nodeid_set_numeric(&eo.type_id, 0, d->type_id);
        ua_nodeid_set_numeric(&eo.encoding_id, 0, d->encoding_id);
        eo.struct_index = index;
        eo.ns_index = 0;
        eo.body.obj = body;
        eo.body_kind = UA_EXTOBJ_DECODED;
    }

    // Numbers are cut to the width of the type, for example 300 as a Byte becomes 44. Types
    // outside the list keep their type number but get the double 1.5, which lets a test present a
    // publisher id of another type.
    void publisherId(ua_variant& v, const PublisherId& p)
    {
        v.type = p.type;
        switch (p.type) {
        case UA_VT_BYTE: v.value.byte = (uint8_t)p.number; break;
        case UA_VT_UINT16: v.value.ui16 = (uint16_t)p.number; break;
        case UA_VT_UINT32: v.value.ui32 = (uint32_t)p.number; break;
        case UA_VT_UINT64: v.value.ui64 = p.number; break;
        case UA_VT_STRING: text(v.value.string, p.text); break;
        default: v.value.d = 1.5; break;
        }
    }

    void fields(ua_datasetmetadatatype& md, const std::vector<FieldDef>& defs)
    {
        md.no_of_fields = (int32_t)defs.size();
        md.fields = array<ua_fieldmetadata>(defs.size());
        for (size_t i = 0; i < defs.size(); ++i) {
            text(md.fields[i].name, defs[i].name);
            md.fields[i].built_in_type = defs[i].type;
            ua_nodeid_set_numeric(&md.fields[i].data_type, 0, defs[i].type);
            // In OPC UA a value rank of -1 stands for a scalar.
            md.fields[i].value_rank = -1;
            md.fields[i].max_string_length = defs[i].maxLength;
        }
    }

    // Works from the top down: each count is set together with an array of the same size, whose
    // zeroed elements are then filled. The data sets need no link to the writers, which find them
    // by name.
    void build(const ConfigDef& def)
    {
        config_.enabled = def.enabled;
        config_.no_of_published_data_sets = (int32_t)def.dataSets.size();
        config_.published_data_sets = array<ua_publisheddatasetdatatype>(def.dataSets.size());
        for (size_t i = 0; i < def.dataSets.size(); ++i) {
            auto& d = config_.published_data_sets[i];
            const auto& s = def.dataSets[i];
            text(d.name, s.name);
            text(d.data_set_meta_data.name, s.name);
            fields(d.data_set_meta_data, s.fields);
            d.data_set_meta_data.configuration_version.major_version = s.major;
            d.data_set_meta_data.configuration_version.minor_version = s.minor;
            d.data_set_meta_data.data_set_class_id = s.classId;
        }
        config_.no_of_connections = (int32_t)def.connections.size();
        config_.connections = array<ua_pubsubconnectiondatatype>(def.connections.size());
        for (size_t c = 0; c < def.connections.size(); ++c) {
            const auto& cs = def.connections[c];
            auto& conn = config_.connections[c];
            text(conn.name, cs.name);
            conn.enabled = cs.enabled;
            text(conn.transport_profile_uri, cs.profile);
            publisherId(conn.publisher_id, cs.publisher);
            conn.no_of_writer_groups = (int32_t)cs.groups.size();
            conn.writer_groups = array<ua_writergroupdatatype>(cs.groups.size());
            for (size_t g = 0; g < cs.groups.size(); ++g) buildGroup(conn.writer_groups[g], cs.groups[g]);
            conn.no_of_reader_groups = (int32_t)cs.readerGroups.size();
            conn.reader_groups = array<ua_readergroupdatatype>(cs.readerGroups.size());
            for (size_t g = 0; g < cs.readerGroups.size(); ++g) buildReaderGroup(conn.reader_groups[g], cs.readerGroups[g]);
        }
        uint32_t index = 0;
        const ua_dict_structure* d = ua_dict_ns0_structure("PubSubConfigurationDataType", &index);
        ua_nodeid_set_numeric(&top_.type_id, 0, d->type_id);
        ua_nodeid_set_numeric(&top_.encoding_id, 0, d->encoding_id);
        top_.struct_index = index;
        top_.body.obj = &config_;
        top_.body_kind = UA_EXTOBJ_DECODED;
        // Closes the chain that the stack follows: variant_ points to top_, and top_ to config_.
        // All three are members, so the addresses hold for the builder's lifetime.
        variant_.type = UA_VT_EXTENSIONOBJECT;
        variant_.value.ptr = &top_;
    }

    // The settings live in a block of their own, and the group merely points to them through its
    // extension object. The same pattern is repeated for each writer.
    void buildGroup(ua_writergroupdatatype& g, const WriterGroupDef& s)
    {
        text(g.name, s.name);
        g.enabled = s.enabled;
        g.security_mode = s.security;
        g.max_network_message_size = s.maxSize;
        g.writer_group_id = s.id;
        g.publishing_interval = s.interval;
        auto* settings = array<ua_uadpwritergroupmessagedatatype>(1);
        settings->group_version = s.groupVersion;
        settings->data_set_ordering = s.ordering;
        settings->network_message_content_mask = s.nmMask;
        extension(g.message_settings, "UadpWriterGroupMessageDataType", settings);
        g.no_of_data_set_writers = (int32_t)s.writers.size();
        g.data_set_writers = array<ua_datasetwriterdatatype>(s.writers.size());
        for (size_t i = 0; i < s.writers.size(); ++i) {
            auto& w = g.data_set_writers[i];
            const auto& ws = s.writers[i];
            text(w.name, ws.name);
            w.enabled = ws.enabled;
            w.data_set_writer_id = ws.id;
            w.data_set_field_content_mask = ws.fieldMask;
            w.key_frame_count = ws.keyFrames;
            text(w.data_set_name, ws.dataSet);
            auto* wset = array<ua_uadpdatasetwritermessagedatatype>(1);
            wset->data_set_message_content_mask = ws.dsmMask;
            wset->configured_size = ws.configuredSize;
            wset->network_message_number = ws.nmn;
            wset->data_set_offset = ws.offset;
            extension(w.message_settings, "UadpDataSetWriterMessageDataType", wset);
        }
    }

    void buildReaderGroup(ua_readergroupdatatype& g, const ReaderGroupDef& s)
    {
        text(g.name, s.name);
        g.enabled = s.enabled;
        g.security_mode = s.security;
        g.max_network_message_size = s.maxSize;
        g.no_of_data_set_readers = (int32_t)s.readers.size();
        g.data_set_readers = array<ua_datasetreaderdatatype>(s.readers.size());
        for (size_t i = 0; i < s.readers.size(); ++i) {
            auto& r = g.data_set_readers[i];
            const auto& rs = s.readers[i];
            text(r.name, rs.name);
            r.enabled = rs.enabled;
            publisherId(r.publisher_id, rs.publisher);
            r.writer_group_id = rs.groupId;
            r.data_set_writer_id = rs.writerId;
            fields(r.data_set_meta_data, rs.fields);
            r.data_set_meta_data.configuration_version.major_version = rs.major;
            r.data_set_field_content_mask = rs.fieldMask;
            r.key_frame_count = rs.keyFrames;
            // Fixed for each reader, whatever mode the group has; ReaderDef offers no member to
            // change it.
            r.security_mode = 1;
            auto* rset = array<ua_uadpdatasetreadermessagedatatype>(1);
            rset->group_version = rs.groupVersion;
            rset->data_set_class_id = rs.classId;
            rset->network_message_number = rs.nmn;
            rset->data_set_offset = rs.offset;
            rset->network_message_content_mask = rs.nmMask;
            rset->data_set_message_content_mask = rs.dsmMask;
            extension(r.message_settings, "UadpDataSetReaderMessageDataType", rset);
            // A reader with fields gets a target variables record that is all zero, so it lists no
            // targets. A reader without fields keeps an empty extension object.
            if (!rs.fields.empty()) {
                auto* tv = array<ua_targetvariablesdatatype>(1);
                extension(r.subscribed_data_set, "TargetVariablesDataType", tv);
            }
        }
    }

    // Both are deques because growing them at the end leaves existing elements in place. With
    // strings this matters: a short text may be stored inside the std::string object, and moving
    // that object would leave the record's pointer dangling.
    std::deque<std::vector<char>> blocks_;
    std::deque<std::string> strings_;
    ua_pubsubconfigurationdatatype config_{};
    ua_extensionobject top_{};
    ua_variant variant_{};
};

// ---------------------------------------------------------------------------------------------
// In-memory backend: every send is captured and handed to the armed receive contexts.

struct MemoryBackend {
    // The descriptor holds plain function pointers, whose lambdas can't capture an object, so they
    // find the backend through this pointer. That allows one MemoryBackend at a time: a second one
    // would take over the calls.
    static MemoryBackend*& current()
    {
        static MemoryBackend* b = nullptr;
        return b;
    }

    pubsub_backend_descriptor descriptor{};
    std::vector<std::vector<uint8_t>> sent;
    // Each entry is good for one message. deliver empties the list, and the stack has to arm the
    // receive again for the next one.
    std::vector<std::pair<pubsub_backend_context*, pubsub_recv_callback>> armed;
    std::vector<int32_t> receiveResults;
    bool loopback = true;
    std::set<pubsub_backend_context*> contexts; // initialised and not yet cleared
    int strayClears = 0;                        // clears of contexts never initialised
    // A value other than 0 is returned from send after the message was captured, and the loopback
    // is then skipped.
    int32_t sendResult = 0;
    std::function<void()> onSend; // runs inside every send

    MemoryBackend()
    {
        current() = this;
        descriptor.start = [](pubsub_backend_descriptor*) -> int32_t { return 0; };
        descriptor.stop = []() -> int32_t { return 0; };
        // Compares the first 24 characters only, so a longer profile with the same beginning is
        // accepted too. A handle that is no connection yields a null record and the answer 0.
        descriptor.accepts = [](pubsub_handle c) -> int32_t {
            const ua_pubsubconnectiondatatype* e = pubsub_connection_config(c);
            return e != nullptr && std::strncmp(ua_string_data(&e->transport_profile_uri), "urn:kestrova:test:memory",
                                                24) == 0;
        };
        descriptor.init_context = [](pubsub_backend_context* ctx) -> int32_t {
            current()->contexts.insert(ctx);
            return 0;
        };
        descriptor.clear_context = [](pubsub_backend_context* ctx) -> int32_t {
            auto& a = current()->armed;
            // Drops the armed receives of this context first, so a later deliver can't call back
            // into it. Stepping i back after an erase makes the loop look at the same position
            // again; at 0 the unsigned index wraps round and the increment brings it back to 0.
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i].first == ctx) a.erase(a.begin() + (long)i--);
            // erase returns the number of removed elements, so 0 means that this context was not
            // in the set.
            if (current()->contexts.erase(ctx) == 0) current()->strayClears++;
            return 0;
        };
        descriptor.send = [](pubsub_backend_context* ctx, uint32_t length) -> int32_t {
            return current()->send(ctx->data, length);
        };
        descriptor.start_receive = [](pubsub_backend_context* ctx, pubsub_recv_callback cb) -> int32_t {
            // Without a callback of its own, the receive uses the one in the descriptor.
            current()->armed.emplace_back(ctx, cb != nullptr ? cb : current()->descriptor.recv_cb);
            return 0;
        };
        descriptor.buffer_mode = 0;
        descriptor.io_mode = 2;
        descriptor.recv_dispatch = 2;
        descriptor.backend_class = PUBSUB_BACKEND_USER;
    }
    ~MemoryBackend() { current() = nullptr; }

    // The order matters to tests: onSend runs before the capture, so a hook that blocks holds the
    // message back, and a failing sendResult still leaves the message in sent.
    int32_t send(const uint8_t* data, uint32_t length)
    {
        if (onSend) onSend();
        sent.emplace_back(data, data + length);
        if (sendResult != 0) return sendResult;
        // Runs the receive callbacks on the sending thread before send returns.
        if (loopback) deliver(sent.back());
        return 0;
    }

    // Hands bytes to every armed receive, as a network would.
    void deliver(const std::vector<uint8_t>& bytes)
    {
        // Works on a copy and empties the list first, because a callback may arm its receive
        // again. The new entry then waits for the next message instead of changing the list during
        // the walk.
        auto targets = armed;
        armed.clear();
        for (auto& [ctx, cb] : targets) {
            // On entry the context's length is the room in its buffer, on return the number of
            // bytes received. A message of 2000 bytes for a room of 1500 is cut to 1500.
            uint32_t n = std::min<uint32_t>((uint32_t)bytes.size(), ctx->length);
            if (n > 0) std::memcpy(ctx->data, bytes.data(), n);
            ctx->length = n;
            // The callback is made even for 0 bytes; just the copy is skipped then.
            cb((int32_t)n, ctx);
        }
    }
};

// Records the field queues that the stack announces (kind 21) per handle.
struct Queues {
    // The callbacks below are static functions without access to an object, so they reach the
    // recorder through this pointer. As with the backend, one instance at a time.
    static Queues*& current()
    {
        static Queues* q = nullptr;
        return q;
    }
    struct Entry {
        pubsub_handle handle;
        pubsub_sampling_item* items;
        uint32_t count;
    };
    std::vector<Entry> entries;
    Queues() { current() = this; }
    ~Queues() { current() = nullptr; }

    // Returns the first entry with this handle, so entries from an earlier run should be cleared
    // before a restart. For an unknown handle the result is null and count keeps its old value.
    pubsub_sampling_item* of(pubsub_handle h, uint32_t* count = nullptr) const
    {
        for (const auto& e : entries)
            if (e.handle == h) {
                if (count != nullptr) *count = e.count;
                return e.items;
            }
        return nullptr;
    }

    // The context argument is read as a pointer to the handle that the queue belongs to, and the
    // handle is stored by value.
    static int32_t announce(pubsub_sampling_item* q, uint32_t n, void* ctx)
    {
        current()->entries.push_back({*(pubsub_handle*)ctx, q, n});
        return 0;
    }
    // Matches by queue address and not by handle. A queue that is no longer recorded, for instance
    // after a test cleared the entries, is simply ignored.
    static int32_t withdraw(pubsub_sampling_item* q, void*)
    {
        auto& e = current()->entries;
        for (size_t i = 0; i < e.size(); ++i)
            if (e[i].items == q) e.erase(e.begin() + (long)i--);
        return 0;
    }
    // Answers 1 and sets fn for the two queue kinds. For other kinds it answers 0 and leaves fn
    // untouched.
    static int32_t resolver(pubsub_handle, int32_t kind, pubsub_callback_fn* fn, void**)
    {
        if (kind == PUBSUB_CB_QUEUE_ANNOUNCE) {
            *fn = (pubsub_callback_fn)(void (*)(void))announce;
            return 1;
        }
        if (kind == PUBSUB_CB_QUEUE_WITHDRAW) {
            *fn = (pubsub_callback_fn)(void (*)(void))withdraw;
            return 1;
        }
        return 0;
    }
};

// Writes a value into a sampling item as a producer does.
inline void produce(pubsub_sampling_item* item, const ua_variant& v, uint32_t status)
{
    // The old value is cleared before the new one goes in, and value and status are both written
    // before the commit, so the two are handed over together.
    ua_datavalue* dv = pubsub_samplingitem_begin_write(item);
    ua_datavalue_clear(dv);
    ua_variant_copy(&dv->value, &v);
    dv->status = status;
    pubsub_samplingitem_commit(item);
}

} // namespace uadptest
