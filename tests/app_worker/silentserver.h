// A loopback port for the worker and job pool tests: it takes connections and never answers.
#pragma once

#include <QString>

#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port that takes connections (the kernel's backlog) and never answers.
class SilentServer
{
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_url = QStringLiteral("opc.tcp://127.0.0.1:%1").arg(ntohs(address.sin_port)).toStdString();
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    const std::string& url() const { return m_url; }

private:
    int m_fd = -1;
    std::string m_url;
};
