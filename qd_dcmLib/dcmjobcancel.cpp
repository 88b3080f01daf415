#include "dcmjobcancel.h"

#include <sys/socket.h>

void CDcmJobCancel::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    for (DcmNativeSocketType socket : m_sockets)
        ::shutdown(socket, SHUT_RDWR);
}

bool CDcmJobCancel::isCancelled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

void CDcmJobCancel::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = false;
}

void CDcmJobCancel::attach(DcmNativeSocketType socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.insert(socket);
    if (m_cancelled)
        ::shutdown(socket, SHUT_RDWR);
}

void CDcmJobCancel::detach(DcmNativeSocketType socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(socket);
}

