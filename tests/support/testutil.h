#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/resource.h>

namespace kovra::test {

// Processes events until `done` holds or `timeoutMs` passes; returns done().
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);

// Bytes as lower-case hex, for readable golden comparisons.
QString hex(const QByteArray &bytes);
QByteArray fromHex(const char *text);

// While it lives, no file of this process grows past `bytes`: writes fail
// as on a full disk (also for root).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

} // namespace kovra::test
