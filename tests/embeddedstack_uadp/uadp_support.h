// Support of the PubSub stack tests: a fixture that initialises the stack and releases it again
// (trace collection: es_fixture.h; configurations and the memory backend: uadp_config.h).
#pragma once

#include "es_fixture.h"
#include "uadp_config.h"

#include <string>
#include <vector>

namespace uadptest {

using estest::collectTrace;
using estest::traced;
using estest::traceLines;

inline std::string hex(const std::vector<uint8_t>& v) { return estest::hex(v.data(), v.size()); }

class StackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        traceLines().clear();
        ua_trace_set_callback(collectTrace);
        ua_trace_set_masks(0xFF, 0x7FFFF);
        ASSERT_EQ(pubsub_init(), 0);
    }

    void TearDown() override
    {
        pubsub_shutdown(0);
        EXPECT_EQ(pubsub_cleanup(), 0);
        EXPECT_EQ(pubsub_state(), PUBSUB_STATE_UNINITIALIZED);
        ua_trace_set_callback(nullptr);
        ua_trace_set_masks(0, 0x7FFFF);
    }

    // Sets and applies a configuration; the result of apply.
    int32_t apply(const ConfigDef& def)
    {
        ConfigBuilder b(def);
        if (pubsub_set_configuration_struct(&b.variant()) < 0) return -1000;
        return pubsub_apply_configuration(0);
    }

    // Registers the memory backend and the queue resolver, sets, applies and starts; `arm` arms
    // the receives as a starting communication loop would.
    int32_t start(const ConfigDef& def, bool arm = true)
    {
        // The stack fills the callback entries at registration; a new registration starts without.
        backend.descriptor.recv_cb = nullptr;
        backend.descriptor.send_complete = nullptr;
        if (pubsub_register_backend(&backend.descriptor) != 0) return -1001;
        pubsub_register_callback(Queues::resolver);
        int32_t r = apply(def);
        if (r == 0) r = pubsub_startup(0);
        // Arm the receives as the communication loop does when it starts.
        for (pubsub_handle c = pubsub_connection_first(0); arm && r == 0 && c != PUBSUB_HANDLE_NONE; c = pubsub_connection_next(c))
            pubsub_connection_start_receive(c);
        return r;
    }

    MemoryBackend backend;
    Queues queues;
};

} // namespace uadptest
