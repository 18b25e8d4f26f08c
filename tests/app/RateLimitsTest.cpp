// Quiet hours as a rule over texts and minutes; the program's cap from its
// settings, on a clock the test sets; and the switch into quiet hours in
// the middle of a download.
#include "app/CommandLine.h"
#include "app/RateLimits.h"
#include "app/Settings.h"
#include "net/RateBudget.h"
#include "platform/IniFiles.h"
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
int At(int hours, int minutes) { return hours * 60 + minutes; }
}  // namespace

TEST(QuietHours, Texts)
{
    using Spans = std::vector<TQuietSpan>;
    const struct {
        const char* text;
        std::optional<Spans> spans;
    } cases[] = {
        {"", Spans{}},
        {"  ", Spans{}},
        {"09:00-17:30", Spans{{At(9, 0), At(17, 30)}}},
        {"22:00-07:00", Spans{{At(22, 0), At(7, 0)}}},
        {"7:05-8:00", Spans{{At(7, 5), At(8, 0)}}},
        {"22:00-00:00", Spans{{At(22, 0), 0}}},
        {"00:00-23:59", Spans{{0, At(23, 59)}}},
        {"22:00-07:00,12:00-13:30", Spans{{At(22, 0), At(7, 0)}, {At(12, 0), At(13, 30)}}},
        {" 22:00 - 07:00 , 12:00-13:30 ", Spans{{At(22, 0), At(7, 0)}, {At(12, 0), At(13, 30)}}},
        {"22:00", std::nullopt},
        {"22:00-", std::nullopt},
        {"24:00-07:00", std::nullopt},
        {"22:60-07:00", std::nullopt},
        {"22-07", std::nullopt},
        {"2200-0700", std::nullopt},
        {"22:00-07:00,", std::nullopt},
        {"12:00-12:00", std::nullopt},
        {"123:00-07:00", std::nullopt},
        {"22:0-07:00", std::nullopt},
        {"ab:cd-07:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuietHoursFromText(c.text), c.spans);
    }
}

TEST(QuietHours, MinutesInsideAndOutside)
{
    const std::vector<TQuietSpan> spans = *QuietHoursFromText("22:00-07:00,12:00-13:30");
    const struct {
        int minute;
        bool quiet;
    } cases[] = {
        {At(21, 59), false}, {At(22, 0), true}, {At(23, 59), true}, {0, true},        {At(6, 59), true},
        {At(7, 0), false},   {At(11, 59), false}, {At(12, 0), true}, {At(13, 29), true}, {At(13, 30), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minute);
        EXPECT_EQ(InQuietHours(spans, c.minute), c.quiet);
    }
    EXPECT_FALSE(InQuietHours({}, At(3, 0)));
}

namespace {

struct Limits {
    explicit Limits(const std::string& settings)
        : limits(budget, [this](const std::string& line) { log.push_back(line); }, [this] { return minute; })
    {
        WriteFile(folder / "tavro.ini", settings);
        Read();
    }
    // The settings file's values, with the command line's over them.
    void Read(const TGivenSettings& given = {})
    {
        const TProgramSettings s = ReadProgramSettings(TIniFile(folder / "tavro.ini"), given);
        problems = s.problems;
        limits.Use(s.rate, s.slowDown);
    }
    TempFolder folder;
    TRateBudget budget;
    int minute = At(12, 0);
    std::vector<std::string> log;
    std::vector<std::string> problems;
    TRateLimits limits;
};

}  // namespace

TEST(RateLimits, TheCapFollowsTheSpansAndSlowDown)
{
    Limits l("[prefs]\r\nmaxrate=2000\r\nquietrate=500\r\nquiethours=08:00-18:00\r\n");
    l.minute = At(7, 59);
    l.limits.Apply();
    EXPECT_EQ(l.budget.Rate(), 2000 * 1024);
    l.minute = At(8, 0);
    l.limits.Apply();
    l.limits.Apply();
    EXPECT_EQ(l.budget.Rate(), 500 * 1024);
    l.minute = At(18, 0);
    l.limits.Apply();
    EXPECT_EQ(l.budget.Rate(), 2000 * 1024);
    l.limits.SetSlowDown(true);
    EXPECT_EQ(l.budget.Rate(), 500 * 1024);
    l.limits.SetSlowDown(false);
    EXPECT_EQ(l.log, (std::vector<std::string>{"Rate limit now 2000 KiB/s", "Rate limit now 500 KiB/s",
                                               "Rate limit now 2000 KiB/s", "Rate limit now 500 KiB/s",
                                               "Rate limit now 2000 KiB/s"}));
}

TEST(RateLimits, NoCapSaysNothing)
{
    Limits l("");
    l.limits.Apply();
    EXPECT_FALSE(l.budget.Capped());
    EXPECT_TRUE(l.log.empty());
    // Slow down without a quiet rate is no cap either.
    l.limits.SetSlowDown(true);
    EXPECT_FALSE(l.budget.Capped());
    EXPECT_TRUE(l.log.empty());
}

TEST(RateLimits, SettingsAndTheCommandLine)
{
    Limits l("[prefs]\r\nmaxrate=-5\r\nquietrate=300\r\nquiethours=late\r\n[settings]\r\nslowdown=1\r\n");
    EXPECT_EQ(l.problems, std::vector<std::string>{"Unknown quiethours=late in the settings, none are used"});
    EXPECT_EQ(l.limits.Settings().maxRate, 0);
    EXPECT_TRUE(l.limits.Settings().quietHours.empty());
    EXPECT_TRUE(l.limits.SlowDown());
    EXPECT_EQ(l.limits.CapNow(), 300);
    TGivenSettings given;
    given.maxRate = 800;
    given.quietRate = 100;
    given.quietHours = "11:00-13:00";
    l.Read(given);
    EXPECT_EQ(l.limits.Settings().maxRate, 800);
    EXPECT_EQ(l.limits.Settings().quietHours, (std::vector<TQuietSpan>{{At(11, 0), At(13, 0)}}));
    l.limits.SetSlowDown(false);
    EXPECT_EQ(l.limits.CapNow(), 100) << "12:00 lies in the given span";

    TProgramSettings s = ReadProgramSettings(TIniFile(l.folder / "tavro.ini"), {});
    s.slowDown = l.limits.SlowDown();
    {
        TIniFile ini(l.folder / "tavro.ini");
        WriteProgramSettings(ini, s);
    }
    const std::string written = FileText(l.folder / "tavro.ini");
    EXPECT_NE(written.find("slowdown=0"), std::string::npos) << written;
    EXPECT_NE(written.find("maxrate=-5"), std::string::npos) << "the [prefs] rate keys are not written";
}

// The clock moves into the quiet hours while a download runs: within a
// second the cap is the quiet rate, and the rest of the file comes at it.
TEST(RateLimits, QuietHoursBeginInTheMiddleOfADownload)
{
    if (!RealFtpServer::VsftpdAvailable())
        GTEST_SKIP() << "vsftpd is not installed";
    TempFolder folder;
    const std::string root = folder / "root";
    mkdir(root.c_str(), 0755);
    const std::size_t size = 3 * 1024 * 1024;
    WriteFile(root + "/f", RandomBytes(size, 11));
    chmod(root.c_str(), 0555);
    std::string why;
    auto server = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, &why);
    ASSERT_TRUE(server) << why;

    WriteFile(folder / "tavro.ini", "[prefs]\r\nmaxrate=3000\r\nquietrate=500\r\nquiethours=12:00-12:30\r\n");
    int minute = At(11, 59);
    std::vector<std::string> log;
    TRateLimits limits(
        TRateBudget::Process(), [&](const std::string& line) { log.push_back(line); }, [&] { return minute; });
    const TProgramSettings settings = ReadProgramSettings(TIniFile(folder / "tavro.ini"), {});
    limits.Use(settings.rate, settings.slowDown);
    limits.Start();
    struct Uncap {
        ~Uncap() { TRateBudget::Process().SetRate(0); }
    } uncap;
    ASSERT_EQ(TRateBudget::Process().Rate(), 3000 * 1024);

    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    TempFolder out;
    ftp.UserName = "anonymous";
    ftp.SetFtpPort(server->Port());
    ftp.LocalFile = out / "f";
    ftp.TimeOutIdle = 30;
    ftp.Ftp_URL = "ftp://127.0.0.1/f";
    ftp.RetrieveURL();
    ASSERT_TRUE(PumpUntil([&] { return ftp.BytesTransferred() >= 512 * 1024 || rec.Quits > 0; }, 30000));
    ASSERT_EQ(rec.Quits, 0) << "the download ended before the quiet hours began";

    minute = At(12, 0);
    const auto switchedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }, 1000)) << "no switch within a second";
    EXPECT_EQ(log, (std::vector<std::string>{"Rate limit now 3000 KiB/s", "Rate limit now 500 KiB/s"}));
    EXPECT_EQ(TRateBudget::Process().Rate(), 500 * 1024);
    const std::int64_t atSwitch = ftp.BytesTransferred();
    EXPECT_LT(atSwitch, static_cast<std::int64_t>(size)) << "the switch came after the download";

    // From the switch on, at most 500 KiB a second (and what the budget
    // held at the old cap, a twentieth of a second of it).
    struct Sample {
        std::chrono::steady_clock::time_point at;
        std::int64_t bytes;
    };
    std::vector<Sample> samples;
    ASSERT_TRUE(PumpUntil(
        [&] {
            samples.push_back({std::chrono::steady_clock::now(), ftp.BytesTransferred()});
            return rec.Quits > 0;
        },
        60000));
    EXPECT_TRUE(ftp.Success()) << rec.Dump();
    EXPECT_TRUE(FileText(ftp.LocalFile) == RandomBytes(size, 11));
    for (const Sample& s : samples) {
        const double seconds = std::chrono::duration<double>(s.at - switchedAt).count();
        EXPECT_LE(static_cast<double>(s.bytes - atSwitch), 500 * 1024 * seconds + 3000 * 1024 / 20 + 2048)
            << seconds << " s after the switch";
    }
}
