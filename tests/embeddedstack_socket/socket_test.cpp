// Socket layer on loopback: slots of a set, datagrams through operations and the event loop, the
// per-address filter.
#include <embeddedstack/ua_platform.h>
#include <embeddedstack/ua_socket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// While set, TCP_NODELAY cannot be set: a failure no loopback socket shows on its own.
static std::atomic<bool> failNoDelay{false};

// Defined in the program with the C library's name and signature, so the linker resolves the
// socket layer's calls to this function. The signature and C linkage must stay exact for that to
// work.
extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) noexcept
{
    // Other options pass through untouched, so creating a stream socket gets as far as this one
    // option and fails there.
    if (failNoDelay && level == IPPROTO_TCP && name == TCP_NODELAY) {
        errno = ENOPROTOOPT;
        return -1;
    }
    // Goes straight to the kernel, since calling setsockopt by name would recurse into this
    // function. syscall sets errno on failure just as the library wrapper does.
    return static_cast<int>(syscall(SYS_setsockopt, fd, level, name, value, length));
}

namespace {

// Records what onDone saw. The starting result of 999 keeps "no callback yet" apart from a
// success, which is 0.
struct Completion {
    int calls = 0;
    int result = 999;
    std::vector<int> order;
};

void onDone(ua_socket*, ua_socket_op* op, int result)
{
    // cb_arg must point to a Completion that is still alive, and the operation's buffer must be
    // alive too because its data pointer is read below.
    auto* c = static_cast<Completion*>(op->cb_arg);
    c->calls++;
    c->result = result;
    // The low 16 bits of the data address serve as a tag for the operation, so a test can compare
    // it with the address of its own array and learn which operation ended first.
    c->order.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(op->buffer->data) & 0xFFFF));
}

std::vector<std::string> lines;
void collect(uint32_t, uint32_t, const char* format, va_list args)
{
    // Longer messages are cut to 511 characters plus the terminator.
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
    lines.push_back(buf);
}

// Shared by the tests in this process, so a test that counts closes has to reset it first.
int closeCalls = 0;
void onClose(ua_socket*, int, int, void*) { ++closeCalls; }

// An operation on the buffer whose end is recorded in done.
ua_socket_op operation(ua_buffer* buffer, Completion* done)
{
    // Zeroed first, so flags is 0 and the operation isn't an immediate attempt. It keeps bare
    // pointers to buffer and done, which must outlive it.
    ua_socket_op op{};
    op.buffer = buffer;
    op.cb = onDone;
    op.cb_arg = done;
    return op;
}

// The loopback address on that port.
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// A set of four slots with its own memory.
class Sockets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The set works inside this memory, so it is sized before the init call and must not be
        // resized while the set is in use.
        mem_.resize(ua_socket_set_size(4));
        ASSERT_EQ(ua_socket_set_init(&set_, mem_.data(), 4), 0);
    }
    void TearDown() override
    {
        // Sockets are closed before the set that holds them is cleared. Closing ends queued
        // operations through their callbacks, so a test should have finished its own before its
        // local buffers and Completion go out of scope.
        for (uint32_t i = 0; i < set_.num_slots; ++i)
            if (set_.slots[i] != nullptr) ua_socket_close(set_.slots[i]);
        ua_socket_set_clear(&set_);
    }

    // A datagram socket bound to 127.0.0.1 on a free port.
    void openBound(ua_socket* s)
    {
        // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
        ASSERT_EQ(ua_socket_init(&set_, s, UA_NET_ADDR_IPV4, UA_SOCK_DGRAM, onClose, nullptr), 0);
        ua_net_addr a;
        ASSERT_EQ(ua_net_getaddrinfo("127.0.0.1", &a), 0);
        // Port 0 lets the kernel pick a free one, which tests read back with ua_socket_local_port.
        a.port = 0;
        ASSERT_EQ(ua_socket_bind(s, &a), 0);
    }

    // Sends raw bytes from a plain socket to the port.
    static void sendRaw(uint16_t port, const std::string& bytes)
    {
        // This socket is outside the set, so it takes none of the four slots and the event loop
        // doesn't watch it.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa = loopback(port);
        // An empty string is sent as a real datagram of length zero; sendto then returns 0, which
        // matches the size.
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
                  (ssize_t)bytes.size());
        close(fd);
    }

    // Runs the event loop until the condition holds (bounded).
    template <typename Cond>
    bool runUntil(Cond cond)
    {
        // The steady clock keeps the limit independent of changes to the system time. A condition
        // that already holds returns true without running the loop at all.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            ua_net_do_events(&set_, 50);
        }
        return true;
    }

    std::vector<uint8_t> mem_;
    ua_socket_set set_{};
    // More records than the set has slots, so a test can try to register one too many.
    ua_socket s_[6]{}; // the sockets of a test; TearDown closes those still open
};

TEST_F(Sockets, AFifthSocketIsRefused)
{
    ua_socket* s = s_;
    // The list is global, so lines from earlier tests are dropped before counting.
    lines.clear();
    ua_trace_set_callback(collect);
    ua_trace_set_masks(0x80, 0x7FFFF);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(ua_socket_init(&set_, &s[i], UA_NET_ADDR_ANY, UA_SOCK_DGRAM, nullptr, nullptr), 0) << i;
    // All four slots are taken here, so a valid request fails for want of a slot and must leave no
    // descriptor behind in the record.
    EXPECT_EQ(ua_socket_init(&set_, &s[4], UA_NET_ADDR_ANY, UA_SOCK_DGRAM, nullptr, nullptr), UA_NET_ENOSLOT);
    EXPECT_EQ(s[4].fd, -1);
    ua_trace_set_callback(nullptr);
    // The callback was installed before the four successful calls, so a single line also shows
    // that those traced nothing under these masks.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ua_socket_initset: maximum number of sockets reached\n");
    // The same record again is refused as already registered.
    EXPECT_EQ(ua_socket_initset(&set_, &s[0], -1, nullptr, nullptr), UA_NET_EINVAL);
    // Closing one frees a slot.
    EXPECT_EQ(ua_socket_close(&s[1]), 0);
    // The record refused earlier is usable now, and it takes the slot that s[1] gave up.
    EXPECT_EQ(ua_socket_init(&set_, &s[4], UA_NET_ADDR_ANY, UA_SOCK_DGRAM, nullptr, nullptr), 0);
    // The set is full again at this point. Getting the address kind error instead of
    // UA_NET_ENOSLOT shows that the arguments are checked before a slot is sought; the bad socket
    // type below shows the same.
    EXPECT_EQ(ua_socket_init(&set_, &s[1], 2, UA_SOCK_DGRAM, nullptr, nullptr), UA_NET_EADDRKIND);
    EXPECT_EQ(ua_socket_init(&set_, &s[1], UA_NET_ADDR_ANY, 3, nullptr, nullptr), UA_NET_EINVAL);
}

TEST_F(Sockets, AStreamSocketWhoseOptionFailsGivesItsSlotBack)
{
    ua_socket* s = s_;
    // The flag affects the whole process. The check before its reset is an EXPECT, not an ASSERT,
    // so a failure there can't leave it set for later tests.
    failNoDelay = true;
    EXPECT_EQ(ua_socket_init(&set_, &s[0], UA_NET_ADDR_IPV4, UA_SOCK_STREAM, nullptr, nullptr), UA_NET_EOPTION);
    failNoDelay = false;
    EXPECT_EQ(s[0].fd, -1);
    // Four more sockets fill the set exactly. Had the failed one kept its slot, the call for i = 4
    // would get UA_NET_ENOSLOT.
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(ua_socket_init(&set_, &s[i], UA_NET_ADDR_IPV4, UA_SOCK_STREAM, nullptr, nullptr), 0) << i;
}

TEST_F(Sockets, AddressTexts)
{
    ua_net_addr a;
    // This address has all bits set, the same value inet_addr returns for an error, so a parser
    // built on that result would wrongly refuse it.
    EXPECT_EQ(ua_net_getaddrinfo("255.255.255.255", &a), 0);
    EXPECT_EQ(a.addr[0], 255);
    // IPv4 multicast covers first bytes 224 to 239, so this address sits in the topmost block.
    EXPECT_EQ(ua_net_getaddrinfo("239.0.0.1", &a), 0);
    EXPECT_TRUE(ua_net_is_multicast(a.addr));
    EXPECT_EQ(ua_net_getaddrinfo("127.0.0.1", &a), 0);
    EXPECT_FALSE(ua_net_is_multicast(a.addr));
    // Host names aren't looked up, and the three-part form below, which inet_aton would accept, is
    // refused as well.
    EXPECT_EQ(ua_net_getaddrinfo("localhost", &a), UA_NET_EINVAL);
    EXPECT_EQ(ua_net_getaddrinfo("1.2.3", &a), UA_NET_EINVAL);
    EXPECT_EQ(ua_net_makeanyaddr(&a), 0);
    EXPECT_EQ(a.kind, (uint32_t)UA_NET_ADDR_ANY);
}

TEST_F(Sockets, DatagramsThroughTheEventLoop)
{
    ua_socket& rx = s_[0];
    ua_socket& tx = s_[1];
    openBound(&rx);
    ASSERT_EQ(ua_socket_init(&set_, &tx, UA_NET_ADDR_IPV4, UA_SOCK_DGRAM, nullptr, nullptr), 0);
    uint16_t port = ua_socket_local_port(&rx);
    ASSERT_NE(port, 0);

    uint8_t in[64];
    ua_buffer inbuf;
    ua_buffer_attach(&inbuf, in, sizeof in);
    Completion got;
    ua_socket_op rop = operation(&inbuf, &got);
    // Nothing has been sent yet, so the operation is queued and its callback reports the end
    // later.
    EXPECT_EQ(ua_socket_recvfrom(&rx, &rop), UA_NET_PENDING);

    uint8_t out[] = {'h', 'e', 'l', 'l', 'o'};
    ua_buffer outbuf;
    ua_buffer_attach(&outbuf, out, sizeof out);
    ua_socket_op sop{};
    sop.buffer = &outbuf;
    // The send is tried at once and its outcome is the return value, so this operation carries no
    // callback.
    sop.flags = UA_SOCK_OP_ATTEMPT;
    ua_net_addr dest;
    ua_net_getaddrinfo("127.0.0.1", &dest);
    dest.port = port;
    EXPECT_EQ(ua_socket_sendto(&tx, &sop, &dest), UA_NET_DONE);

    ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(inbuf.len, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 5), "hello");
    EXPECT_EQ(rop.peer.addr[0], 127);
    // Read after the send, because an unbound datagram socket gets its port from the kernel when
    // it first sends.
    EXPECT_EQ(rop.peer.port, ua_socket_local_port(&tx));
}

// A process with many files open gets descriptors beyond what select can watch: the loop still
// serves such a socket.
TEST_F(Sockets, ASocketWithAHighDescriptorReceives)
{
    std::vector<int> fillers;
    // dup returns the lowest free number, so repeating it fills every gap up to FD_SETSIZE. The
    // next descriptor opened must then be larger. If the process limit comes first, dup gives -1
    // and the loop ends.
    for (int fd = dup(0); fd >= 0; fd = dup(0)) {
        fillers.push_back(fd);
        if (fd >= FD_SETSIZE) break;
    }
    // With a limit of 1024 and an FD_SETSIZE of 1024, for example, the last filler is at most
    // 1023, so the case can't be set up. The fillers are closed first because GTEST_SKIP returns.
    if (fillers.empty() || fillers.back() < FD_SETSIZE) {
        for (int fd : fillers) close(fd);
        GTEST_SKIP() << "the descriptor limit is below " << FD_SETSIZE;
    }
    ua_socket& rx = s_[0];
    openBound(&rx);
    EXPECT_GT(rx.fd, FD_SETSIZE);
    uint8_t in[8];
    ua_buffer inbuf;
    ua_buffer_attach(&inbuf, in, sizeof in);
    Completion got;
    ua_socket_op rop = operation(&inbuf, &got);
    EXPECT_EQ(ua_socket_recvfrom(&rx, &rop), UA_NET_PENDING);
    sendRaw(ua_socket_local_port(&rx), "high");
    // The outcome is kept and the fillers are closed before the assertion, so a failure doesn't
    // leave later tests short of descriptors.
    const bool received = runUntil([&] { return got.calls == 1; });
    for (int fd : fillers) close(fd);
    ASSERT_TRUE(received);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), inbuf.len), "high");
}

TEST_F(Sockets, AnEmptyDatagramLeavesTheSocketReceiving)
{
    ua_socket& rx = s_[0];
    openBound(&rx);
    uint16_t port = ua_socket_local_port(&rx);
    uint8_t in[64];
    ua_buffer inbuf;
    ua_buffer_attach(&inbuf, in, sizeof in);
    Completion got;
    ua_socket_op rop = operation(&inbuf, &got);
    ASSERT_EQ(ua_socket_recvfrom(&rx, &rop), UA_NET_PENDING);
    sendRaw(port, "");
    // The empty datagram finishes nothing; the loop keeps the read armed.
    for (int i = 0; i < 5; ++i) ua_net_do_events(&set_, 20);
    EXPECT_EQ(got.calls, 0);
    // A receive of zero bytes means end of stream on a stream socket; on a datagram socket it must
    // not change the state.
    EXPECT_EQ(rx.state, (uint32_t)UA_SOCK_DATAGRAM);
    sendRaw(port, "next");
    ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), inbuf.len), "next");

    // An immediate attempt skips an empty datagram too.
    sendRaw(port, "");
    sendRaw(port, "third");
    // Attaching again resets the buffer, which still holds the length of the previous datagram.
    ua_buffer_attach(&inbuf, in, sizeof in);
    ua_socket_op now{};
    now.buffer = &inbuf;
    now.flags = UA_SOCK_OP_ATTEMPT;
    pollfd pfd{rx.fd, POLLIN, 0};
    // Waits with poll rather than the event loop, so the empty datagram is still queued when the
    // attempt below runs.
    ASSERT_EQ(poll(&pfd, 1, 20000), 1);
    int r = ua_socket_recvfrom(&rx, &now);
    EXPECT_EQ(r, UA_NET_DONE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), inbuf.len), "third");
}

TEST_F(Sockets, AFloodOfEmptyDatagramsIsDrainedInTurns)
{
    ua_socket& rx = s_[0];
    openBound(&rx);
    uint16_t port = ua_socket_local_port(&rx);
    for (int i = 0; i < 80; ++i) sendRaw(port, ""); // more than one turn drains
    sendRaw(port, "last");
    uint8_t in[16];
    ua_buffer inbuf;
    ua_buffer_attach(&inbuf, in, sizeof in);
    Completion got;
    ua_socket_op rop = operation(&inbuf, &got);
    // This attempt also has a callback: if it can't finish at once it stays queued and ends
    // through onDone.
    rop.flags = UA_SOCK_OP_ATTEMPT;
    // The first attempt drains part of them and leaves the read armed.
    EXPECT_EQ(ua_socket_recvfrom(&rx, &rop), UA_NET_PENDING);
    ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), inbuf.len), "last");
}

TEST_F(Sockets, OversizedDatagrams)
{
    ua_socket& rx = s_[0];
    ua_socket& tx = s_[1];
    openBound(&rx);
    ASSERT_EQ(ua_socket_init(&set_, &tx, UA_NET_ADDR_IPV4, UA_SOCK_DGRAM, nullptr, nullptr), 0);
    uint16_t port = ua_socket_local_port(&rx);
    // Larger than the receive buffer: finished with -15.
    uint8_t in[4];
    ua_buffer inbuf;
    ua_buffer_attach(&inbuf, in, sizeof in);
    Completion got;
    ua_socket_op rop = operation(&inbuf, &got);
    ASSERT_EQ(ua_socket_recvfrom(&rx, &rop), UA_NET_PENDING);
    // 14 bytes against a buffer of 4.
    sendRaw(port, "toolongforfour");
    ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
    EXPECT_EQ(got.result, UA_NET_ESIZE);
    // Larger than any datagram: refused on send with -15.
    std::vector<uint8_t> huge(70000, 1);
    ua_buffer hb;
    // 70000 bytes exceed the 65507 that fit in an IPv4 UDP datagram (65535 less 20 for the IP
    // header and 8 for the UDP header).
    ua_buffer_attach(&hb, huge.data(), (uint32_t)huge.size());
    ua_socket_op sop{};
    sop.buffer = &hb;
    sop.flags = UA_SOCK_OP_ATTEMPT;
    ua_net_addr dest;
    ua_net_getaddrinfo("127.0.0.1", &dest);
    dest.port = port;
    EXPECT_EQ(ua_socket_sendto(&tx, &sop, &dest), UA_NET_ESIZE);
    // The socket still receives.
    ua_buffer_attach(&inbuf, in, sizeof in);
    // Assigned in place, so the cb_arg inside rop still points to it and the operation can be
    // posted again.
    got = Completion{};
    ASSERT_EQ(ua_socket_recvfrom(&rx, &rop), UA_NET_PENDING);
    sendRaw(port, "ok");
    ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
    EXPECT_EQ(got.result, 0);
}

TEST_F(Sockets, ClosingAbortsQueuedOperationsInOrder)
{
    ua_socket& rx = s_[0];
    closeCalls = 0;
    openBound(&rx);
    static uint8_t a[8], b[8];
    ua_buffer ba, bb;
    ua_buffer_attach(&ba, a, sizeof a);
    ua_buffer_attach(&bb, b, sizeof b);
    Completion got;
    ua_socket_op o1{}, o2{};
    o1.buffer = &ba;
    o2.buffer = &bb;
    o1.cb = o2.cb = onDone;
    o1.cb_arg = o2.cb_arg = &got;
    ASSERT_EQ(ua_socket_recvfrom(&rx, &o1), UA_NET_PENDING);
    ASSERT_EQ(ua_socket_recvfrom(&rx, &o2), UA_NET_PENDING);
    EXPECT_EQ(rx.pending, 2);
    EXPECT_EQ(ua_socket_close(&rx), 0);
    // No loop turn runs between the close and this check, so both callbacks must have been called
    // from within ua_socket_close.
    EXPECT_EQ(got.calls, 2);
    EXPECT_EQ(got.result, UA_NET_EABORTED);
    ASSERT_EQ(got.order.size(), 2u);
    // The first tag belongs to the buffer queued first.
    EXPECT_EQ(got.order[0], static_cast<int>(reinterpret_cast<uintptr_t>(a) & 0xFFFF));
    EXPECT_EQ(closeCalls, 1);
    EXPECT_EQ(rx.fd, -1);
    EXPECT_EQ(ua_socket_close(&rx), UA_NET_EINVAL);
    EXPECT_EQ(ua_socket_recvfrom(&rx, &o1), UA_NET_ESTATE);
}

TEST_F(Sockets, IdleLoopSleepsItsTime)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ua_net_do_events(&set_, 30), 0);
    // No socket is open, yet the call must wait out its timeout instead of returning at once, or
    // callers would spin. One millisecond of slack is allowed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

TEST_F(Sockets, IpFilterCapacity)
{
    // Deliberately out of order, so the sorted check below can't pass by mere appending.
    const uint8_t peers[5][4] = {{10, 0, 0, 4}, {10, 0, 0, 1}, {10, 0, 0, 3}, {10, 0, 0, 2}, {10, 0, 0, 5}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ua_ipfilter_add_ip(&set_.filter, peers[i]), 0);
    EXPECT_EQ(ua_ipfilter_add_ip(&set_.filter, peers[4]), -1);
    // Sorted.
    for (uint32_t i = 1; i < set_.filter.used; ++i)
        EXPECT_LT(std::memcmp(set_.filter.entries[i - 1].addr, set_.filter.entries[i].addr, 4), 0);
    EXPECT_EQ(ua_ipfilter_remove_ip(&set_.filter, peers[4]), UA_NET_ENOTINFILTER);
    EXPECT_EQ(ua_ipfilter_remove_ip(&set_.filter, peers[1]), 0);
    // The address refused when the filter was full fits once another entry is removed.
    EXPECT_EQ(ua_ipfilter_add_ip(&set_.filter, peers[4]), 0);
}

TEST_F(Sockets, StreamAcceptReadAndPeerClose)
{
    ua_socket& listener = s_[0];
    ua_socket& conn = s_[1];
    ASSERT_EQ(ua_socket_init(&set_, &listener, UA_NET_ADDR_IPV4, UA_SOCK_STREAM, nullptr, nullptr), 0);
    ua_net_addr a;
    ua_net_getaddrinfo("127.0.0.1", &a);
    a.port = 0;
    ASSERT_EQ(ua_socket_bind(&listener, &a), 0);
    ASSERT_EQ(ua_socket_listen(&listener, 4), 0);
    uint16_t port = ua_socket_local_port(&listener);
    std::memset(&conn, 0, sizeof conn);
    // A zeroed record would hold descriptor 0, which is a valid one; -1 marks it as not open.
    conn.fd = -1;
    Completion accepted;
    static uint8_t mem[4];
    ua_buffer ab;
    ua_buffer_attach(&ab, mem, sizeof mem);
    ua_socket_op aop = operation(&ab, &accepted);
    ASSERT_EQ(ua_socket_accept(&listener, &conn, &aop), 0);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = loopback(port);
    // The kernel completes the handshake through the listen backlog, so this blocking connect
    // returns before the loop has run the accept.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_TRUE(runUntil([&] { return accepted.calls == 1; }));
    EXPECT_EQ(accepted.result, 0);
    EXPECT_EQ(conn.state, (uint32_t)UA_SOCK_CONNECTED);
    // The accepted connection's peer address occupies a filter entry, which closing conn releases
    // at the end of the test.
    EXPECT_EQ(set_.filter.used, 1u);

    // A read completes when its buffer is full.
    Completion got;
    ua_buffer rb;
    ua_buffer_attach(&rb, mem, sizeof mem);
    ua_socket_op rop = operation(&rb, &got);
    EXPECT_EQ(ua_socket_read(&conn, &rop), UA_NET_PENDING);
    ASSERT_EQ(send(client, "ab", 2, 0), 2);
    // These turns let the first half arrive alone, so the read has to keep its position and append
    // "cd" after "ab".
    for (int i = 0; i < 3; ++i) ua_net_do_events(&set_, 10);
    ASSERT_EQ(send(client, "cd", 2, 0), 2);
    ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mem), 4), "abcd");

    // The peer closes: the next read finishes with -3 and the state is peer closed.
    got = Completion{};
    ua_buffer_attach(&rb, mem, sizeof mem);
    EXPECT_EQ(ua_socket_read(&conn, &rop), UA_NET_PENDING);
    close(client);
    ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
    EXPECT_EQ(got.result, UA_NET_ECLOSED);
    EXPECT_EQ(conn.state, (uint32_t)UA_SOCK_PEER_CLOSED);
    // A peer close doesn't release the socket; its owner still has to close it.
    EXPECT_EQ(ua_socket_close(&conn), 0);
    EXPECT_EQ(set_.filter.used, 0u);
}

// The socket an accept fills may hold its slot beforehand, registered without a descriptor: the
// accepted connection takes that slot.
TEST_F(Sockets, AcceptIntoASocketRegisteredEmpty)
{
    ua_socket& listener = s_[0];
    ua_socket& conn = s_[1];
    ASSERT_EQ(ua_socket_init(&set_, &listener, UA_NET_ADDR_IPV4, UA_SOCK_STREAM, nullptr, nullptr), 0);
    ua_net_addr a;
    ua_net_getaddrinfo("127.0.0.1", &a);
    a.port = 0;
    ASSERT_EQ(ua_socket_bind(&listener, &a), 0);
    ASSERT_EQ(ua_socket_listen(&listener, 4), 0);
    ASSERT_EQ(ua_socket_initset(&set_, &conn, -1, onClose, nullptr), 0);
    // The listener holds slot 0, so the empty registration gets slot 1.
    ASSERT_EQ(set_.slots[1], &conn);
    Completion accepted;
    static uint8_t mem[2];
    ua_buffer ab;
    ua_buffer_attach(&ab, mem, sizeof mem);
    ua_socket_op aop = operation(&ab, &accepted);
    ASSERT_EQ(ua_socket_accept(&listener, &conn, &aop), 0);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = loopback(ua_socket_local_port(&listener));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_TRUE(runUntil([&] { return accepted.calls == 1; }));
    ASSERT_EQ(accepted.result, 0);
    EXPECT_EQ(conn.state, (uint32_t)UA_SOCK_CONNECTED);
    EXPECT_EQ(set_.slots[1], &conn);
    // An accept that registered conn a second time would have filled this slot.
    EXPECT_EQ(set_.slots[2], nullptr);

    Completion got;
    ua_buffer rb;
    // The buffer holds two bytes, so "ab" fills it and completes the read in one go.
    ua_buffer_attach(&rb, mem, sizeof mem);
    ua_socket_op rop = operation(&rb, &got);
    EXPECT_EQ(ua_socket_read(&conn, &rop), UA_NET_PENDING);
    ASSERT_EQ(send(client, "ab", 2, 0), 2);
    ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
    EXPECT_EQ(got.result, 0);
    close(client);
}

} // namespace
