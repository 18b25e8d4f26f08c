// The rate cap below the component: downloads from vsftpd on loopback with
// the process's rate budget set. The cap is an upper bound the code
// enforces, so it is checked for every 2 s of a transfer; that a transfer
// also comes close to the cap is checked only for the 2 s in which the
// budget was the limit (none of it went unused), since a loaded machine may
// fall behind it.
#include "net/RateBudget.h"
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

// The budget as the test found it (no cap) again at the end.
struct CapFor {
    explicit CapFor(std::int64_t bytesPerSecond) { TRateBudget::Process().SetRate(bytesPerSecond); }
    ~CapFor() { TRateBudget::Process().SetRate(0); }
};

struct Vsftpd {
    explicit Vsftpd(const std::string& extraConfig = std::string())
    {
        root = folder / "root";
        mkdir(root.c_str(), 0755);
        extra = extraConfig;
    }
    void Put(const std::string& name, const std::string& data) { WriteFile(root + "/" + name, data); }
    bool Start()
    {
        chmod(root.c_str(), 0555);   // vsftpd serves no writable anonymous root
        std::string why;
        server = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, &why, false, false, extra);
        if (!server)
            ADD_FAILURE() << "vsftpd: " << why;
        return server != nullptr;
    }
    TempFolder folder;
    std::string root;
    std::string extra;
    std::unique_ptr<RealFtpServer> server;
};

struct Download {
    Download(Vsftpd& s, const std::string& name) : rec(ftp)
    {
        ftp.UserName = "anonymous";
        ftp.UserPassword = "";
        ftp.LocalFile = out / name;
        ftp.SetFtpPort(s.server->Port());
        ftp.DataMode = TDataMode::Passive;
        ftp.TimeOutIdle = 30;
        ftp.Ftp_URL = "ftp://127.0.0.1/" + name;
    }
    TempFolder out;
    TFtpProbe ftp;
    FtpRecorder rec;
};

// The bytes a download had at moments of the loop, with the budget that
// had gone unused by then.
struct Sample {
    Clock::time_point at;
    std::int64_t bytes;
    double discarded;
};

struct Flow {
    std::vector<Sample> samples;
    void Take(const TFtp& ftp)
    {
        samples.push_back({Clock::now(), ftp.BytesTransferred(), TRateBudget::Process().Discarded()});
    }
};

struct WindowCheck {
    std::int64_t most = 0;     // the most bytes any 2 s carried
    double leastLimited = 0;   // the fewest of any 2 s the budget limited, as a share of 2 s of the cap
    int limitedWindows = 0;
};

// Every stretch of at most 2 s between two samples of the running
// transfer (from its first byte to its last).
WindowCheck Windows(const Flow& flow, std::int64_t cap)
{
    WindowCheck check;
    check.leastLimited = 1e9;
    const auto& s = flow.samples;
    std::size_t first = 0;
    while (first < s.size() && s[first].bytes == 0)
        ++first;
    std::size_t last = s.size();
    while (last > first && s[last - 1].bytes == s.back().bytes)
        --last;
    for (std::size_t i = first, j = first; i < last; ++i) {
        while (j + 1 < last && s[j + 1].at - s[i].at <= std::chrono::seconds(2))
            ++j;
        check.most = std::max(check.most, s[j].bytes - s[i].bytes);
        // A full 2 s in which nothing of the budget went unused.
        const auto span = s[j].at - s[i].at;
        if (span >= std::chrono::milliseconds(1950) && s[j].discarded == s[i].discarded) {
            ++check.limitedWindows;
            const double seconds = std::chrono::duration<double>(span).count();
            check.leastLimited = std::min(check.leastLimited, static_cast<double>(s[j].bytes - s[i].bytes) /
                                                                  (static_cast<double>(cap) * seconds));
        }
    }
    return check;
}

class FtpRateLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RealFtpServer::VsftpdAvailable())
            GTEST_SKIP() << "vsftpd is not installed";
    }
};

}  // namespace

TEST_F(FtpRateLimit, TwentyMegabytesStayAtTheCapAndArriveWhole)
{
    const std::int64_t cap = 2000 * 1024;
    const std::size_t size = 20 * 1024 * 1024;
    Vsftpd server;
    server.Put("big", RandomBytes(size, 29));
    ASSERT_TRUE(server.Start());
    CapFor capped(cap);
    Download d(server, "big");
    Flow flow;
    const std::int64_t holdsBefore = TRateBudget::Process().Holds();
    d.ftp.RetrieveURL();
    ASSERT_TRUE(PumpUntil(
        [&] {
            flow.Take(d.ftp);
            return d.rec.Quits > 0;
        },
        120000))
        << d.rec.Dump();
    EXPECT_TRUE(d.ftp.Success()) << d.rec.Dump();
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_TRUE(FileText(d.ftp.LocalFile) == RandomBytes(size, 29));
    EXPECT_GT(TRateBudget::Process().Holds(), holdsBefore);

    const WindowCheck check = Windows(flow, cap);
    EXPECT_LE(check.most, 2 * cap + 2048) << "2 s carried more than 2 s of the cap";
    EXPECT_GT(check.limitedWindows, 0) << "no 2 s in which the cap alone held the download back";
    if (check.limitedWindows > 0) {
        EXPECT_GE(check.leastLimited, 0.90) << "2 s in which the cap was the limit fell short of it";
    }
    RecordProperty("limited_windows", check.limitedWindows);
}

TEST_F(FtpRateLimit, ThreeDownloadsShareTheCapEvenly)
{
    const std::int64_t cap = 1200 * 1024;
    const std::size_t size = 3 * 1024 * 1024;
    Vsftpd server;
    for (int i = 0; i < 3; ++i)
        server.Put("f" + std::to_string(i), RandomBytes(size, static_cast<unsigned>(100 + i)));
    ASSERT_TRUE(server.Start());
    CapFor capped(cap);
    std::vector<std::unique_ptr<Download>> downloads;
    for (int i = 0; i < 3; ++i)
        downloads.push_back(std::make_unique<Download>(server, "f" + std::to_string(i)));
    for (auto& d : downloads)
        d->ftp.RetrieveURL();
    // Bytes of each when all three have data flowing, and when the first
    // of them ends.
    std::vector<std::int64_t> atStart;
    std::vector<std::int64_t> atFirstEnd;
    Clock::time_point startAt;
    Clock::time_point endAt;
    Flow total;
    auto bytes = [&](std::size_t i) { return downloads[i]->ftp.BytesTransferred(); };
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::int64_t sum = 0;
            bool allFlowing = true;
            bool oneDone = false;
            for (std::size_t i = 0; i < 3; ++i) {
                sum += bytes(i);
                allFlowing = allFlowing && bytes(i) > 0;
                oneDone = oneDone || bytes(i) == static_cast<std::int64_t>(size) || downloads[i]->rec.Quits > 0;
            }
            total.samples.push_back({Clock::now(), sum, TRateBudget::Process().Discarded()});
            if (allFlowing && atStart.empty() && !oneDone) {
                startAt = Clock::now();
                for (std::size_t i = 0; i < 3; ++i)
                    atStart.push_back(bytes(i));
            }
            if (oneDone && atFirstEnd.empty() && !atStart.empty()) {
                endAt = Clock::now();
                for (std::size_t i = 0; i < 3; ++i)
                    atFirstEnd.push_back(bytes(i));
            }
            return downloads[0]->rec.Quits > 0 && downloads[1]->rec.Quits > 0 && downloads[2]->rec.Quits > 0;
        },
        120000));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(downloads[i]->ftp.Success()) << downloads[i]->rec.Dump();
        EXPECT_TRUE(FileText(downloads[i]->ftp.LocalFile) == RandomBytes(size, static_cast<unsigned>(100 + i)));
    }
    ASSERT_EQ(atStart.size(), 3u);
    ASSERT_EQ(atFirstEnd.size(), 3u);
    ASSERT_GT(endAt - startAt, std::chrono::seconds(1)) << "the three ran together too briefly to compare";
    std::int64_t together = 0;
    for (std::size_t i = 0; i < 3; ++i)
        together += atFirstEnd[i] - atStart[i];
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const double share = static_cast<double>(atFirstEnd[i] - atStart[i]) / static_cast<double>(together);
        EXPECT_NEAR(share, 1.0 / 3, 0.25 / 3);
    }
    EXPECT_LE(Windows(total, cap).most, 2 * cap + 3 * 2048) << "the three together went past the cap";
}

// With TLS the component sees nothing until a whole record (16 KiB) has
// come through the cap: at 4 KiB/s that is 4 s without a chunk, longer
// than the idle time-out, but time the cap kept the data waiting is not
// silence of the server.
TEST_F(FtpRateLimit, AThrottledDownloadIsNotIdle)
{
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_TRUE(certs.Ok) << certs.Why;
    certs.TrustCa();
    const std::size_t size = 20 * 1024;
    Vsftpd server(RealFtpServer::VsftpdTlsConfig(certs.ServerCert, certs.ServerKey));
    server.Put("slow", RandomBytes(size, 7));
    ASSERT_TRUE(server.Start());
    CapFor capped(4 * 1024);
    Download d(server, "slow");
    d.ftp.Tls = ftptlsRequired;
    d.ftp.TimeOutIdle = 3;
    d.ftp.RetrieveURL();
    ASSERT_TRUE(d.rec.WaitQuits(1, 60000)) << d.rec.Dump();
    EXPECT_TRUE(d.rec.ErrorCodes.empty()) << d.rec.Dump();
    EXPECT_TRUE(d.ftp.Success()) << d.rec.Dump();
    EXPECT_TRUE(FileText(d.ftp.LocalFile) == RandomBytes(size, 7));
}

TEST_F(FtpRateLimit, WithoutACapNoSocketWaits)
{
    Vsftpd server;
    server.Put("plain", RandomBytes(4 * 1024 * 1024, 3));
    ASSERT_TRUE(server.Start());
    ASSERT_FALSE(TRateBudget::Process().Capped());
    const std::int64_t holdsBefore = TRateBudget::Process().Holds();
    Download d(server, "plain");
    d.ftp.RetrieveURL();
    ASSERT_TRUE(d.rec.WaitQuits(1, 60000)) << d.rec.Dump();
    EXPECT_TRUE(d.ftp.Success()) << d.rec.Dump();
    EXPECT_EQ(TRateBudget::Process().Holds(), holdsBefore);
}
