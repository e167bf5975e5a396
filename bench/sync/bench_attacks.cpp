// Bench of deskweek-sync under hostile clients, on loopback only: unfinished
// 1 MiB frames, silent TCP connections, half-sent handshakes, a ping flood,
// a flood of requests with an unknown key from clients that never read, and
// 16 ranges over 24 large days asked for at once.
// Each attack runs against a fresh server process; the bench prints the
// server's resident memory before and at its highest (from /proc) and how
// long the server took to close the attacking connections. Every loop is
// bounded by a count and a time. Figures are reported by hand, never asserted.
//
//   bench_attacks [--server PATH] [--addresses N] [--wait S] [--only NAME]
//                 [-- extra server arguments]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

qint64 NowMs()
{
    // The static is initialised on the first call, so times are milliseconds since then. Only
    // differences between them are used.
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

// ---- the server process

class Server
{
public:
    // The server is told port 0, and the real port is learned by parsing its log on stderr.
    // Returns false and prints that log when no "listening" line arrives.
    bool start(const QString& program, const QString& dataDir, const QStringList& extra)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardError);
        m_process.start(program,
                        QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--port"), QStringLiteral("0"),
                                    QStringLiteral("--data-dir"), dataDir} +
                            extra);
        static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
        QByteArray log;
        // Each wait lasts up to 10 s. The log accumulates because a line may arrive in pieces.
        while (m_port == 0 && m_process.waitForReadyRead(10000)) {
            log += m_process.readAllStandardError();
            const auto match = listening.match(QString::fromUtf8(log));
            if (match.hasMatch())
                m_port = quint16(match.captured(1).toUInt());
        }
        if (m_port == 0)
            std::fprintf(stderr, "the server did not start:\n%s\n", log.constData());
        return m_port != 0;
    }
    // Asks the process to end, and kills it if it has not ended after 5 s.
    ~Server()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    quint16 port() const { return m_port; }
    // Parses a /proc line such as "VmRSS:   1234 kB": after the field name it trims, splits on
    // spaces and takes 1234. Returns -1 when the file cannot be opened or the field is absent.
    qint64 statusKiB(const char* field) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(qsizetype(strlen(field)))
                    .trimmed()
                    .split(' ')
                    .constFirst()
                    .toLongLong();
        }
        return -1;
    }
    qint64 rssKiB() const { return statusKiB("VmRSS:"); }
    // VmHWM is the highest resident size the kernel recorded, so a peak is known without sampling
    // it.
    qint64 peakKiB() const { return statusKiB("VmHWM:"); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Keeps the pipe from filling: the server's log is not read otherwise.
    void drainLog() { m_process.readAllStandardError(); }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// ---- raw sockets

int Open(quint16 port, int addressIndex, int receiveBuffer = 0)
{
    // A non-blocking socket lets connect return at once with EINPROGRESS. Completion is then
    // awaited with poll.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The receive buffer is set before connect so it applies to the connection from the start.
    // NonReadingFlood uses a small one so unread answers back up sooner.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000001u + quint32(addressIndex));
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(0x7F000001u);
    // EINPROGRESS is the expected result of a non-blocking connect. Writability within 5 s then
    // counts as connected.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 5000) != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends everything unless the server stops taking it for `stallMs`.
bool SendAll(int fd, const QByteArray& bytes, int stallMs = 5000)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer show up as an error return rather than a SIGPIPE that
        // would end the bench. Partial sends continue from done.
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // Waits for room in the send buffer. No room within stallMs means failure.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, stallMs) != 1)
            return false;
    }
    return true;
}

QByteArray UpgradeRequest(quint16 port)
{
    // Sends a fixed client key. Handshake only checks for status 101, not the server's accept
    // value.
    return QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nConnection: Upgrade\r\n"
                          "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n")
        .arg(port)
        .toLatin1();
}

// Reads until the answer's head is complete; true for 101.
bool Handshake(int fd, quint16 port)
{
    if (!SendAll(fd, UpgradeRequest(port)))
        return false;
    QByteArray in;
    const qint64 until = NowMs() + 10000;
    // Reads until the blank line that ends the response head, or for 10 s. Polls in 200 ms steps
    // so the deadline is rechecked.
    while (!in.contains("\r\n\r\n") && NowMs() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) != 1)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        in.append(buffer, n);
    }
    return in.startsWith("HTTP/1.1 101");
}

// Builds a client frame with FIN set and the mask bit on. The length takes 7, 16 or 64 bits, e.g.
// 300 bytes gives 0xFE then 0x01 0x2C. A non-zero declared value lets the header announce more
// bytes than the payload holds.
QByteArray Frame(int opcode, const QByteArray& payload, quint64 declared = 0)
{
    const quint64 size = declared ? declared : quint64(payload.size());
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    if (size <= 125) {
        frame.append(char(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        uchar length[2];
        qToBigEndian<quint16>(quint16(size), length);
        frame.append(reinterpret_cast<const char*>(length), 2);
    } else {
        frame.append(char(0x80 | 127));
        uchar length[8];
        qToBigEndian<quint64>(size, length);
        frame.append(reinterpret_cast<const char*>(length), 8);
    }
    // Masking XORs each payload byte with mask[i % 4].
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

// Reads one whole text frame's payload; empty on time-out or end.
QByteArray ReadFrame(int fd, QByteArray& in, int timeoutMs)
{
    const qint64 until = NowMs() + timeoutMs;
    while (NowMs() < until) {
        // Parses a server frame header. When the extended length bytes have not all arrived,
        // header stays 2 and a length of 126 or more waits for more data. Opcode and masking are
        // not examined.
        if (in.size() >= 2) {
            qsizetype header = 2;
            quint64 length = quint8(in[1]) & 0x7F;
            if (length == 126 && in.size() >= 4) {
                length = qFromBigEndian<quint16>(in.constData() + 2);
                header = 4;
            } else if (length == 127 && in.size() >= 10) {
                length = qFromBigEndian<quint64>(in.constData() + 2);
                header = 10;
            }
            if (length < 126 || header > 2) {
                if (quint64(in.size()) >= header + length) {
                    const QByteArray payload = in.mid(header, qsizetype(length));
                    // Only the returned frame is removed. Bytes of later frames stay in `in`,
                    // which callers keep between calls.
                    in.remove(0, header + qsizetype(length));
                    return payload;
                }
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1)
            continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A closed connection or error also returns empty, just as a time-out does.
        if (n <= 0)
            return {};
        in.append(buffer, n);
    }
    return {};
}

// ---- watching the attack end

struct Outcome
{
    // before and peak are in KiB, as read from /proc.
    qint64 before = 0;
    qint64 peak = 0;
    qint64 sent = 0;           // bytes the attacker got the server to take
    qint64 closedAfterMs = -1; // -1: not all closed
    int stillOpen = 0;
    qint64 memberWorstMs = -1; // another client's slowest answer during the attack
};

// Waits until the server has closed every fd (or waitMs passed), reading and
// dropping what it sends.
void WaitClosed(std::vector<int>& fds, Server& server, int waitMs, Outcome& outcome)
{
    // Watches only the connections not yet seen closed, and stops early if the server process
    // exits.
    const qint64 start = NowMs();
    std::vector<bool> closed(fds.size(), false);
    size_t open = fds.size();
    char buffer[65536];
    while (open > 0 && NowMs() - start < waitMs && server.running()) {
        std::vector<pollfd> polls;
        std::vector<size_t> index;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!closed[i]) {
                polls.push_back({fds[i], POLLIN, 0});
                index.push_back(i);
            }
        }
        ::poll(polls.data(), nfds_t(polls.size()), 100);
        for (size_t k = 0; k < polls.size(); ++k) {
            if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = 0;
            // Drains everything available. The socket is non-blocking, so recv fails with EAGAIN
            // once it is empty.
            while ((n = ::recv(polls[k].fd, buffer, sizeof buffer, 0)) > 0) {
            }
            // 0 is an orderly close by the server; other errors, such as a reset, also count as
            // closed.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed[index[k]] = true;
                --open;
            }
        }
        // Reading the server's stderr here keeps it from blocking on a full pipe while it handles
        // connections.
        server.drainLog();
    }
    outcome.stillOpen = int(open);
    // Counted from the start of waiting, not from the start of the attack.
    outcome.closedAfterMs = open == 0 ? NowMs() - start : -1;
    // Every fd is closed here, including those still open, and the list is emptied.
    for (int fd : fds)
        ::close(fd);
    fds.clear();
}

// Sends `message` repeatedly without reading, until `limit` bytes or a stall
// of two seconds or `seconds` have passed. Returns the bytes taken.
qint64 Flood(int fd, const QByteArray& message, qint64 limit, int seconds, Server& server,
             qint64& peak)
{
    // The burst holds whole messages and is at least 64 KiB. A ping frame of 131 bytes (2 header,
    // 4 mask, 125 payload) needs 501 copies, giving 65 631 bytes.
    QByteArray burst;
    while (burst.size() < 64 * 1024)
        burst += message;
    qint64 sent = 0;
    qsizetype offset = 0;
    const qint64 until = NowMs() + seconds * 1000;
    qint64 stalledSince = -1;
    while (sent < limit && NowMs() < until) {
        const ssize_t n =
            ::send(fd, burst.constData() + offset, size_t(burst.size() - offset), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            // The offset wraps around a burst of whole messages, so the byte stream always stays a
            // sequence of complete frames.
            offset = (offset + n) % burst.size();
            stalledSince = -1;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break; // closed by the server
        if (stalledSince < 0)
            stalledSince = NowMs();
        // The flood ends after two seconds without any byte taken.
        if (NowMs() - stalledSince > 2000)
            break;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
        // Samples resident memory while the server is not taking data.
        peak = std::max(peak, server.rssKiB());
        server.drainLog();
    }
    return sent;
}

struct Setup
{
    QString program;
    QStringList extra;
    // Number of loopback source addresses connections are spread over, starting at 127.0.0.1.
    int addresses = 1;
    // How long WaitClosed waits for the server to close the attacking connections.
    int waitMs = 60000;
};

using Attack = std::function<Outcome(const Setup&, Server&, const QString& key)>;

// Opens count connections with sources cycling through setup.addresses and prepares each, then
// waits for the server to close them all. Connections that fail to open are skipped and not
// counted.
Outcome ManyConnections(const Setup& setup, Server& server, int count,
                        const std::function<bool(int fd)>& prepare)
{
    Outcome outcome;
    outcome.before = server.rssKiB();
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = Open(server.port(), i % setup.addresses);
        if (fd < 0)
            continue;
        fds.push_back(fd);
        // A failed prepare still leaves the fd in the list, so WaitClosed observes it as closed.
        if (!prepare(fd))
            continue; // refused or closed already: counted as closed below
        // Drains the server's log every 50 connections while opening them.
        if (i % 50 == 0)
            server.drainLog();
    }
    WaitClosed(fds, server, setup.waitMs, outcome);
    outcome.peak = server.peakKiB();
    return outcome;
}

Outcome UnfinishedFrames(const Setup& setup, Server& server, const QString&)
{
    // Each announces 1 MiB and stops one byte short.
    const QByteArray frame = Frame(1, QByteArray(1024 * 1024 - 1, 'x'), 1024 * 1024);
    // Counts only frames sent in full.
    qint64 sent = 0;
    Outcome outcome = ManyConnections(setup, server, 1000, [&](int fd) {
        if (!Handshake(fd, server.port()))
            return false;
        // Allows a 2 s stall before the frame counts as refused.
        const bool ok = SendAll(fd, frame, 2000);
        sent += ok ? frame.size() : 0;
        return ok;
    });
    outcome.sent = sent;
    return outcome;
}

Outcome SilentConnections(const Setup& setup, Server& server, const QString&)
{
    // Connects without sending anything; the result shows how long idle connections are kept.
    return ManyConnections(setup, server, 1500, [](int) { return true; });
}

Outcome PartialHandshakes(const Setup& setup, Server& server, const QString&)
{
    // The first 60 bytes of the upgrade request stop partway into its headers.
    const QByteArray half = UpgradeRequest(server.port()).left(60);
    return ManyConnections(setup, server, 1000, [&](int fd) { return SendAll(fd, half); });
}

// A member of an account asks every 200 ms while `running`; the slowest answer.
qint64 MemberWorstLatency(quint16 port, const QString& key, std::atomic<bool>& running)
{
    // Negative results are codes: -2 no connection or handshake, -3 send failed, -4 no answer
    // within 30 s. main prints -1 as "-" and the others as no answer.
    const int fd = Open(port, 0);
    if (fd < 0 || !Handshake(fd, port))
        return -2;
    QByteArray in;
    const QByteArray request =
        Frame(1, QStringLiteral(R"({"ACTION": "GET_SEARCH","KEY"   : "%1"})").arg(key).toUtf8());
    qint64 worst = 0;
    while (running) {
        const qint64 start = NowMs();
        if (!SendAll(fd, request))
            return -3;
        if (ReadFrame(fd, in, 30000).isEmpty())
            return -4;
        // Latency is the time from sending the request to one whole frame read back.
        worst = std::max(worst, NowMs() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ::close(fd);
    return worst;
}

Outcome NonReadingFlood(const Setup& setup, Server& server, const QString& key,
                        const QByteArray& message)
{
    Outcome outcome;
    outcome.before = server.rssKiB();
    // The flag is shared with the member thread. worst is written by the thread and read only
    // after join.
    std::atomic<bool> running{true};
    qint64 worst = -1;
    std::thread member([&] { worst = MemberWorstLatency(server.port(), key, running); });
    std::vector<int> fds;
    const int fd = Open(server.port(), 0, 4096);
    if (fd >= 0 && Handshake(fd, server.port())) {
        fds.push_back(fd);
        qint64 peak = 0;
        // The flood is bounded at 1 GiB or 60 s.
        outcome.sent = Flood(fd, message, qint64(1) << 30, 60, server, peak);
    }
    // The member stops when the flood ends. Only then does waiting for the attacker's connection
    // to close begin.
    running = false;
    member.join();
    outcome.memberWorstMs = worst;
    WaitClosed(fds, server, setup.waitMs, outcome);
    outcome.peak = server.peakKiB();
    return outcome;
}

Outcome PingFlood(const Setup& setup, Server& server, const QString& key)
{
    // Opcode 9 is a ping. 125 bytes is the largest payload a control frame may carry.
    return NonReadingFlood(setup, server, key, Frame(9, QByteArray(125, 'p')));
}

Outcome BadKeyFlood(const Setup& setup, Server& server, const QString& key)
{
    // A key of 32 hex characters that is not the created account's key.
    return NonReadingFlood(
        setup, server, key,
        Frame(1, QByteArray(
                     R"({"ACTION": "GET_NOTE","KEY"   : "0123456789abcdef0123456789abcdef"})")));
}

// 24 days of 1000 KiB raw Cyrillic (3 MB each in an answer), then 16 ranges
// over all of them at once; the answers are read as they come. "taken MiB"
// is what came back; the kind of the first answer is printed.
Outcome LargeRanges(const Setup&, Server& server, const QString& key)
{
    Outcome outcome;
    const int fd = Open(server.port(), 0);
    if (fd < 0 || !Handshake(fd, server.port()))
        return outcome;
    QByteArray in;
    // 500 × 1024 copies of U+0416 take two UTF-8 bytes each, so 1 024 000 bytes per day.
    const QByteArray text = QString(500 * 1024, QChar(0x0416)).toUtf8();
    for (int day = 1; day <= 24; ++day) {
        // The day number is zero-padded to two digits, so day 5 gives "05".
        const QByteArray request =
            QStringLiteral(R"({"ACTION":"SET_DAY","KEY":"%1","%2.01.2026":")")
                .arg(key)
                .arg(day, 2, 10, QLatin1Char('0'))
                .toUtf8() +
            text + R"(","timestamp":"1"})";
        // Each SET_DAY waits for its answer before the next is sent.
        if (!SendAll(fd, Frame(1, request)) || ReadFrame(fd, in, 30000).isEmpty())
            return outcome;
        server.drainLog();
    }
    // Measured after the 24 days are stored, so the range answers' memory is what the peak adds.
    outcome.before = server.rssKiB();
    const QByteArray range =
        Frame(1, QStringLiteral(R"({"ACTION": "GET_DAYS_RANGE","KEY"  : "%1","Start": )"
                                R"("01.01.2026","End"  : "24.01.2026"})")
                     .arg(key)
                     .toUtf8());
    // All 16 range requests go out in a single send.
    if (!SendAll(fd, range.repeated(16)))
        return outcome;
    int answers = 0;
    QByteArray first;
    while (answers < 16) {
        const QByteArray payload = ReadFrame(fd, in, 60000);
        server.drainLog();
        if (payload.isEmpty())
            break;
        if (answers == 0)
            first = payload.left(150);
        ++answers;
        outcome.sent += payload.size();
    }
    outcome.peak = server.peakKiB();
    std::printf("large-ranges: %d answers; the first begins %s\n", answers, first.constData());
    ::close(fd);
    return outcome;
}

// Runs the server once with --create-account and takes its trimmed stdout as the key. An empty key
// makes main exit with 1.
QString CreateAccount(const QString& program, const QString& dataDir)
{
    QProcess process;
    process.start(program,
                  {QStringLiteral("--data-dir"), dataDir, QStringLiteral("--create-account")});
    process.waitForFinished(10000);
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

void RaiseDescriptorLimit()
{
    // Raises the soft descriptor limit to the hard one, so the 1500 silent connections can fit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption serverOption(QStringLiteral("server"),
                                          QStringLiteral("The server program (default: the one "
                                                         "built with this bench)."),
                                          QStringLiteral("path"),
                                          QStringLiteral(DESKWEEK_SYNC_EXE));
    const QCommandLineOption addressesOption(
        QStringLiteral("addresses"),
        QStringLiteral("Spread the connections over this many loopback addresses (default 1)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption waitOption(
        QStringLiteral("wait"),
        QStringLiteral("Seconds to wait for the server to close the connections (default 60)."),
        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption onlyOption(
        QStringLiteral("only"), QStringLiteral("Run only this attack."), QStringLiteral("name"));
    parser.addOptions({serverOption, addressesOption, waitOption, onlyOption});
    parser.addPositionalArgument(QStringLiteral("server-arguments"),
                                 QStringLiteral("More arguments for the server, after --."));
    parser.process(app);
    RaiseDescriptorLimit();

    Setup setup;
    setup.program = parser.value(serverOption);
    setup.extra = parser.positionalArguments();
    // Clamps to between 1 and 250 addresses.
    setup.addresses = std::clamp(parser.value(addressesOption).toInt(), 1, 250);
    // Seconds are clamped to 1 to 600, then turned into milliseconds.
    setup.waitMs = std::clamp(parser.value(waitOption).toInt(), 1, 600) * 1000;

    const std::vector<std::pair<const char*, Attack>> attacks = {
        {"unfinished-frames", UnfinishedFrames},
        {"silent", SilentConnections},
        {"partial-handshakes", PartialHandshakes},
        {"ping-flood", PingFlood},
        {"bad-key-flood", BadKeyFlood},
        {"large-ranges", LargeRanges}};
    std::printf("%-20s %10s %10s %12s %14s %14s %s\n", "attack", "RSS KiB", "peak KiB", "taken MiB",
                "all closed", "member worst", "");
    for (const auto& [name, attack] : attacks) {
        // With --only, every attack whose name differs is skipped.
        if (parser.isSet(onlyOption) && parser.value(onlyOption) != QLatin1String(name))
            continue;
        // Each attack gets a fresh directory, account and server process. The Server destructor
        // ends the process when the iteration finishes.
        QTemporaryDir dir;
        const QString key = CreateAccount(setup.program, dir.path());
        Server server;
        if (key.isEmpty() || !server.start(setup.program, dir.path(), setup.extra))
            return 1;
        const Outcome o = attack(setup, server, key);
        const QString closed =
            o.closedAfterMs >= 0
                ? QStringLiteral("%1 s").arg(double(o.closedAfterMs) / 1000.0, 0, 'f', 1)
                : QStringLiteral("%1 open").arg(o.stillOpen);
        const QString member = o.memberWorstMs >= 0 ? QStringLiteral("%1 ms").arg(o.memberWorstMs)
                               : o.memberWorstMs == -1 ? QStringLiteral("-")
                                                       : QStringLiteral("no answer in 30 s");
        std::printf("%-20s %10lld %10lld %12.1f %14s %14s\n", name, o.before, o.peak,
                    double(o.sent) / (1024.0 * 1024.0), qPrintable(closed), qPrintable(member));
        // Flushes so each row shows as soon as its attack finishes.
        std::fflush(stdout);
    }
    return 0;
}
