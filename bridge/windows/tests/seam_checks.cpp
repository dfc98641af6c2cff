// Checks of the Windows seams, run under wine: COM strings, the COM error text, the signing library before
// its component exists, the unshared log file, the raw dump file and the current folder, Winsock name
// resolution and sockets, and the WinINet downloader against the loopback HTTP fake whose port is the first
// argument (its routes are set by the driver: /ok 200 with 10000 bytes, /empty 200 with no body, /missing 404,
// /big 200 with 70000 bytes).
// Prints one line per failed check and "checks: N failed" at the end; the exit code is the failure count.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "BridgeSettings.h"
#include "CASigner.h"
#include "FileDownloader.h"
#include "LogFileOpener.h"
#include "NameResolver.h"
#include "PushSocket.h"
#include "Signer.h"

namespace {

// Raised by check and returned by main. A failed check does not end the run by itself, so the
// later checks still add to the same count.
int g_failed = 0;

// Flushes each failure line at once, so it is already out if a later step brings the program down.
// A check that passes prints nothing.
void check(bool ok, const std::string& what) {
    if (!ok) {
        ++g_failed;
        std::printf("FAIL %s\n", what.c_str());
        std::fflush(stdout);
    }
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as empty, so
// comparing with "" does not tell a missing file from an empty one.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Letters in steps of seven: a, h, o, v, c and so on. The pattern repeats only after 26 bytes, so
// most lost or shifted blocks show up in a comparison. The bytes served for /ok must follow the
// same formula.
std::string body_of(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7) % 26));
    return s;
}

void com_strings() {
    BSTR empty = ToBSTR("");
    // The pointer is tested as well as the length because SysStringLen gives 0 for a null string
    // too, so the length alone would not tell the two apart.
    check(empty != nullptr && ::SysStringLen(empty) == 0, "an empty text gives an empty COM string, not null");
    ::SysFreeString(empty);
    check(ToBSTR(nullptr) == nullptr, "no text gives no COM string");
    check(FromBSTR(nullptr).empty(), "a null COM string reads as empty");
    BSTR b = ToBSTR("A123456789 CHECK_CA");
    check(FromBSTR(b) == "A123456789 CHECK_CA", "a text survives the round trip");
    ::SysFreeString(b);
    check(!ComErrorText(REGDB_E_CLASSNOTREG).empty(), "a registry error has a text");
    check(ComErrorText(static_cast<HRESULT>(0xA0001234)).rfind("Unknown error 0x", 0) == 0 ||
              !ComErrorText(static_cast<HRESULT>(0xA0001234)).empty(),
          "an unknown code still has a text");
}

// Relies on running before anything prepares the component: ComSigningLibrary creates it only in
// Prepare and then keeps it for its lifetime.
void signing_without_component() {
    std::unique_ptr<Signer> signer = MakeSystemSigner();
    SignResult r = signer->Sign("A123456789", "Account=1|");
    check(r.code != 0 && r.text.empty() && !r.has_text, "an order signature before the component exists fails");
    r = signer->Serial();
    check(r.code != 0 && r.text.empty(), "a serial before the component exists fails");
    r = signer->CertificateInfo("A123456789");
    check(r.code != 0 && r.text.empty(), "certificate information before the component exists fails");
    r = signer->NotAfter("A123456789");
    check(r.code != 0 && r.text.empty(), "a not-after date before the component exists fails");
}

// Writes text to f in one block, when there is a file, and closes it.
void append_and_close(FILE* f, const char* text) {
    // A null file is passed over because the caller has already reported the failed open.
    // Otherwise f is closed here and must not be used again by the caller.
    if (!f) return;
    check(WriteWhole(f, text, std::strlen(text)), "a block is written whole");
    std::fclose(f);
}

void log_file() {
    // Any leftover of an earlier run is deleted first, since the contents are compared exactly at
    // the end.
    const std::string path = "seam_log_check.log";
    ::DeleteFileA(path.c_str());
    auto opener = MakeSystemLogFileOpener();
    FILE* first = opener->OpenForAppend(path);
    check(first != nullptr, "the log file opens");
    // Tried while first is still open, which is what has to make it fail. The same call must
    // succeed further down, after append_and_close has closed first.
    FILE* second = opener->OpenForAppend(path);
    check(second == nullptr, "a second writer of the same log file gets no file");
    if (second) std::fclose(second);
    append_and_close(first, "one\n");
    FILE* again = opener->OpenForAppend(path);
    check(again != nullptr, "the log file opens again once the first writer closed it");
    // "tw" is still in the stdio buffer when WriteWhole gets "o\n". If WriteWhole went past that
    // buffer without flushing it, the file would end in "o\ntw" instead of "two\n".
    std::fputs("tw", again);  // what the file buffers goes first
    append_and_close(again, "o\n");
    check(read_file(path) == "one\ntwo\n", "both writers appended");
    ::DeleteFileA(path.c_str());
}

// The daily trace file: appended to while it is from today, emptied once stale says it is from an earlier day;
// the last write time handed to stale is the file's.
void daily_file() {
    const std::string path = "seam_daily_check.log";
    ::DeleteFileA(path.c_str());
    auto opener = MakeSystemLogFileOpener();
    const std::time_t before = std::time(nullptr) - 5;
    // Starts at 0 so that the range check below fails if the opener never calls fresh; the five
    // seconds either way allow for coarse file times.
    std::time_t seen = 0;
    auto fresh = [&seen](std::time_t modified) {
        seen = modified;
        return false;
    };
    FILE* f = opener->OpenDaily(path, fresh);
    check(f != nullptr, "the daily file opens");
    append_and_close(f, "one\n");
    // Now the file exists with four bytes in it, so the opener has a real last write time to hand
    // to fresh.
    f = opener->OpenDaily(path, fresh);
    check(f != nullptr && seen >= before && seen <= std::time(nullptr) + 5,
          "the last write time is given in seconds since 1970");
    append_and_close(f, "two\n");
    check(read_file(path) == "one\ntwo\n", "a file from today is appended to");
    // Answers stale whatever the time is, so the emptying can be tested without a file from an
    // earlier day.
    f = opener->OpenDaily(path, [](std::time_t) { return true; });
    check(f != nullptr, "a stale daily file opens");
    append_and_close(f, "three\n");
    check(read_file(path) == "three\n", "a stale daily file is emptied first");
    ::DeleteFileA(path.c_str());
    check(::CreateDirectoryA(path.c_str(), nullptr) != 0, "a folder takes the file's name");
    f = opener->OpenDaily(path, fresh);
    check(f == nullptr, "a folder is not opened as the daily file");
    if (f) std::fclose(f);
    ::RemoveDirectoryA(path.c_str());
}

// Two writers of one daily trace file at once (two processes tracing in one folder): every line of both is kept,
// none written over another.
void daily_file_two_writers() {
    const std::string path = "seam_daily_two.log";
    ::DeleteFileA(path.c_str());
    auto opener = MakeSystemLogFileOpener();
    // Answers not stale for both opens, so neither empties the file under the other.
    auto fresh = [](std::time_t) { return false; };
    // Both are open at the same time on purpose: unlike OpenForAppend, OpenDaily has to admit a
    // second writer.
    FILE* files[2] = {opener->OpenDaily(path, fresh), opener->OpenDaily(path, fresh)};
    check(files[0] != nullptr && files[1] != nullptr, "two writers open one daily file");
    constexpr int kLines = 2000;
    // A file that did not open gets no lines, so the total falls short instead of a null file
    // being written to. Each line goes out in a single WriteWhole call, the unit that must not be
    // mixed with the other writer's.
    auto write_lines = [&](int w) {
        for (int i = 0; i < kLines && files[w]; ++i) {
            const std::string line = "writer " + std::to_string(w) + " line " + std::to_string(i) + "\n";
            WriteWhole(files[w], line.data(), line.size());
        }
    };
    std::thread other(write_lines, 1);
    write_lines(0);
    // The join has to come before the files are closed, because the other thread writes to
    // files[1] until it ends.
    other.join();
    for (FILE* f : files)
        if (f) std::fclose(f);
    std::istringstream in(read_file(path));
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    // Expects 4000 lines. Writers that each kept their own file position would overlay one another
    // and leave about 2000.
    check(lines == 2 * kLines, "two writers of one daily file keep every line (" + std::to_string(lines) + " of " +
                                   std::to_string(2 * kLines) + ")");
    ::DeleteFileA(path.c_str());
}

// The raw dump file: written as given, emptied by the next open, one writer at a time, never a folder or a link
// at its path; and the current folder the dumps go to.
void dump_file() {
    const std::string path = "seam_dump_check.bin";
    ::DeleteFileA(path.c_str());
    auto opener = MakeSystemLogFileOpener();
    FILE* f = opener->OpenForWrite(path);
    check(f != nullptr, "the dump file opens");
    FILE* second = opener->OpenForWrite(path);
    check(second == nullptr, "a second writer of the same dump gets no file");
    if (second) std::fclose(second);
    append_and_close(f, "first and longer\n");
    check(read_file(path) == "first and longer\n", "the dump holds the bytes as written");
    f = opener->OpenForWrite(path);
    check(f != nullptr, "the dump file opens again");
    // Shorter than the first text on purpose: without the emptying, "two\n" would be followed by
    // the old "t and longer\n".
    append_and_close(f, "two\n");
    check(read_file(path) == "two\n", "the next open empties the dump first");
    ::DeleteFileA(path.c_str());

    check(::CreateDirectoryA(path.c_str(), nullptr) != 0, "a folder takes the dump's name");
    f = opener->OpenForWrite(path);
    check(f == nullptr, "a folder is not opened as a dump");
    if (f) std::fclose(f);
    ::RemoveDirectoryA(path.c_str());

    const std::string target = "seam_dump_target.txt";
    write_file(target, "not to be touched");
    // Windows may refuse to make a symbolic link without the needed privilege, so that case prints
    // a note and does not count as a failure.
    if (::CreateSymbolicLinkA(path.c_str(), target.c_str(), 0)) {
        // Cleared so that an ELOOP seen afterwards comes from this open, and copied right after
        // the call before anything else can change it.
        errno = 0;
        f = opener->OpenForWrite(path);
        const int err = errno;
        check(f != nullptr || err == ELOOP, "a link refused at the dump's path gives ELOOP");
        // If the opener did return a file, text is written to it, so that the next check shows
        // whether it was the link's target that got opened.
        append_and_close(f, "through the link");
        check(read_file(target) == "not to be touched", "nothing is written through a link at the dump's path");
        ::DeleteFileA(path.c_str());
    } else {
        std::printf("note: no symbolic link could be made here (%lu); the link check is skipped\n",
                    static_cast<unsigned long>(::GetLastError()));
    }
    ::DeleteFileA(target.c_str());

    char folder[MAX_PATH] = {0};
    const DWORD n = ::GetCurrentDirectoryA(MAX_PATH, folder);
    check(n > 0 && CurrentFolder() == std::string(folder, n), "the current folder is the system's");
}

void names_and_sockets() {
    auto resolver = MakeSystemNameResolver();
    // A marker value: a failed lookup must leave the caller's string as it was, not clear it.
    std::string addr = "unchanged";
    check(resolver->ResolveIPv4("127.0.0.1", &addr) && addr == "127.0.0.1", "a dotted address resolves to itself");
    addr = "unchanged";
    check(!resolver->ResolveIPv4("", &addr) && addr == "unchanged", "an empty host resolves to nothing");
    // A name with a label over the 63 characters a name-server query can carry: the resolver fails it without
    // asking any name server (a test looks up no name off loopback).
    addr = "unchanged";
    check(!resolver->ResolveIPv4(std::string(64, 'n') + ".invalid", &addr) && addr == "unchanged",
          "a host that does not resolve leaves the address alone");

    // Comes ahead of the plain socket calls below, which Winsock refuses until it has been started
    // in the process.
    pushnet::process_setup();
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0, so the system picks a free one, and getsockname reads it back for the
    // connects below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    ::listen(listener, 1);
    int len = sizeof(sa);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    const uint16_t port = ntohs(sa.sin_port);

    int s = pushnet::tcp_socket();
    check(s != pushnet::kInvalidSocket, "a socket is made");
    check(pushnet::connect_ipv4(s, "127.0.0.1", port, nullptr) == 0, "the socket connects on loopback");
    // The connect above can finish before this accept because the listening socket queues it, so
    // one thread can do both.
    SOCKET peer = ::accept(listener, nullptr, nullptr);
    check(pushnet::wait_readable(s, 50) == 0, "nothing to read times out");
    // Far more than the 8 KiB send buffer checked below, so the send has to go on in parts while
    // another thread reads.
    const std::string msg = body_of(300000);
    // Counts bytes because TCP keeps no message borders, and stops early when recv reports an end
    // or an error. The answer is sent only after the whole message is handled.
    std::thread reader([&] {
        std::string got;
        char buf[65536];
        while (got.size() < msg.size()) {
            int n = ::recv(peer, buf, sizeof(buf), 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        check(got == msg, "the peer gets every byte in order");
        ::send(peer, "pong", 4, 0);
    });
    check(pushnet::send_all_within(s, msg.data(), msg.size(), 5000) == static_cast<long>(msg.size()),
          "a large send completes within its time");
    reader.join();
    check(pushnet::wait_readable(s, 2000) == 1, "the answer is readable");
    char buf[8] = {0};
    // Four bytes come back for a buffer of eight: the call returns what has arrived and does not
    // wait to fill the buffer.
    check(pushnet::recv_within(s, buf, sizeof(buf), 2000) == 4 && std::string(buf, 4) == "pong", "the answer is read");

    // A peer that takes nothing: the small send buffer makes the send wait, and the watch ends the wait.
    int sndbuf = 0;
    int optlen = sizeof(sndbuf);
    ::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&sndbuf), &optlen);
    check(sndbuf == 8 * 1024, "the push socket's send buffer is small");
    uint64_t untaken = 0;
    check(!pushnet::untaken_bytes(s, &untaken), "the bytes the peer has not taken are not counted");
    pushnet::RoundTrip rt;
    check(!pushnet::round_trip(s, &rt), "no round-trip figures, so no allowance beyond the send time-out");
    using clock = std::chrono::steady_clock;
    // Records what the socket accepted and ends the send once 300 ms have passed. The time runs
    // from the construction of watch, before the flood is built.
    struct GiveUpLater : pushnet::SendWatch {
        std::size_t written = 0;
        clock::time_point until = clock::now() + std::chrono::milliseconds(300);
        void Written(std::size_t n, clock::time_point) override { written += n; }
        bool GiveUp(clock::time_point now) override { return now >= until; }
    } watch;
    // 4194304 bytes, meant to exceed what the buffers at both ends take while the peer reads
    // nothing.
    const std::string flood = body_of(4 << 20);
    const auto t0 = clock::now();
    check(pushnet::send_all_within(s, flood.data(), flood.size(), 5000, &watch) == pushnet::kSendGaveUp,
          "a send to a peer that takes nothing gives up when its watch says so");
    // The bound lies between the watch's 300 ms and the send's own 5000 ms, so a watch asked only
    // at the time-out would fail here.
    check(clock::now() - t0 < std::chrono::milliseconds(2000), "the watch is asked while waiting");
    check(watch.written > 0 && watch.written < flood.size(), "what the socket took is told to the watch");
    pushnet::shutdown_both(s);
    pushnet::close_socket(s);
    ::closesocket(peer);
    ::closesocket(listener);

    int t = pushnet::tcp_socket();
    // The listener was closed just above, so nothing is expected to accept on its port any more.
    check(pushnet::connect_ipv4(t, "127.0.0.1", port, nullptr) != 0, "a closed port refuses the connection");
    pushnet::close_socket(t);
    int u = pushnet::tcp_socket();
    check(pushnet::connect_ipv4(u, "not-an-address", port, nullptr) != 0, "only dotted addresses are connected");
    pushnet::close_socket(u);
}

void downloads(const std::string& port) {
    auto dl = MakeSystemFileDownloader();
    const std::string base = "http://127.0.0.1:" + port;
    const std::string dest = "seam_download.bin";
    // Gives the first case something to replace.
    write_file(dest, "earlier");
    struct Case {
        const char* path;
        // 0 sets no limit, as the 10000 bytes of /ok show; /big has 70000 bytes against a cap of
        // 65536.
        std::size_t cap;
        bool ok;
        std::string content;  // of dest afterwards
        const char* what;
    };
    // The order matters, as every case works on the same file. /missing expects the body left by
    // /ok, while /big and /redirect expect the empty file left by /empty.
    const Case cases[] = {
        {"/ok", 0, true, body_of(10000), "a 200 body of several blocks replaces the file"},
        {"/missing", 0, false, body_of(10000), "a 404 leaves the file as it was"},
        {"/empty", 0, true, "", "an empty 200 body gives an empty file"},
        {"/big", 65536, false, "", "a body above the cap fails and leaves the file"},
        {"/redirect", 0, false, "", "a redirect is not followed"},
    };
    for (const Case& c : cases) {
        DownloadResult r = dl->Download(base + c.path, dest, c.cap);
        check(r.ok == c.ok, std::string(c.what) + " (result; " + r.error + ")");
        check(read_file(dest) == c.content, std::string(c.what) + " (content)");
    }
    DownloadResult r = dl->Download("ProListRc.txt.zip", dest, 0);
    check(!r.ok && read_file(dest).empty(), "a URL without scheme is not opened");
    r = dl->Download("http://127.0.0.1:1/x", dest, 0);
    check(!r.ok, "an unreachable host fails");
    WIN32_FIND_DATAA fd;
    // Runs after all the downloads, the failed ones included, and the wildcard matches whatever
    // follows ".part" in a temporary name.
    HANDLE f = ::FindFirstFileA((dest + ".part*").c_str(), &fd);
    check(f == INVALID_HANDLE_VALUE, "no temporary file is left behind");
    if (f != INVALID_HANDLE_VALUE) ::FindClose(f);
    ::DeleteFileA(dest.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Only reports the settings and returns, so no check runs in this mode; "none" is printed when
    // the marker is not set.
    if (argc > 1 && std::string(argv[1]) == "--settings") {
        // Where the settings come from without TARSEL_SETTINGS: the file beside the program (or above it).
        std::printf("settings file %s\nsettings marker %s\n", BridgeSettingsFile().c_str(),
                    BridgeSettingText("marker", "none").c_str());
        return 0;
    }
    com_strings();
    signing_without_component();
    log_file();
    daily_file();
    daily_file_two_writers();
    dump_file();
    names_and_sockets();
    // Without a port argument the downloads are skipped, and the checks above still run because
    // they need no server.
    if (argc > 1) downloads(argv[1]);
    std::printf("checks: %d failed\n", g_failed);
    return g_failed;
}
