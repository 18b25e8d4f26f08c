// The command line: each option and its value, the wrong ones with their
// texts, links, and the values taken by the preferences window as if typed
// and confirmed, then saved at the end as the window's.
#include "tests/app/AppTestEnv.h"

#include "app/CommandLine.h"
#include "components/Hstcbo.h"
#include "net/RateBudget.h"
#include "platform/Files.h"
#include "tests/support/Pump.h"

#include <QSpinBox>

#include <functional>
#include <unistd.h>

namespace {

using Action = TCommandLine::TAction;

// The list holds the arguments alone, without the program's name in front.
TCommandLine Parse(std::vector<std::string> args)
{
    return ParseCommandLine(args);
}

// Parsing needs no windows, so this fixture only makes the user folders, a password file and one
// existing folder, "in", for --watch to accept.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = FreshUserFolders();
        // Two lines with CRLF endings: --password-file must give the first line only, without its
        // line ending but with the space inside it.
        WriteText(home + "/pw", "s3cret word\r\nsecond line\r\n");
        mkdir((home + "/in").c_str(), 0700);
    }
    std::string home;
};

// A value can follow its option as the next argument or after an equals sign. An option given
// twice keeps the last value, as --timeout 30 and then 45 gives 45. An empty --user= or
// --quiethours= counts as given, which differs from leaving the option out.
TEST_F(CommandLine, EachOptionSetsItsValue)
{
    struct Case {
        std::vector<std::string> args;
        std::function<void(const TGivenSettings&)> check;
    };
    // The numbers include ends of the accepted ranges, such as 0 and 2147483 for --period or 1 and
    // 100 for --retries; the test of wrong values takes the numbers just outside.
    const std::vector<Case> cases = {
        {{"--watch", home + "/in"}, [&](const TGivenSettings& g) { EXPECT_EQ(g.watch, home + "/in"); }},
        {{"--watch=" + home + "/in"}, [&](const TGivenSettings& g) { EXPECT_EQ(g.watch, home + "/in"); }},
        {{"--output", "/srv/out"}, [](const TGivenSettings& g) { EXPECT_EQ(g.output, "/srv/out"); }},
        {{"--user", "me"}, [](const TGivenSettings& g) { EXPECT_EQ(g.user, "me"); }},
        {{"--user="}, [](const TGivenSettings& g) { EXPECT_EQ(g.user, ""); }},
        {{"--password-file", home + "/pw"}, [](const TGivenSettings& g) { EXPECT_EQ(g.password, "s3cret word"); }},
        {{"--period", "0"}, [](const TGivenSettings& g) { EXPECT_EQ(g.period, 0); }},
        {{"--period", "2147483"}, [](const TGivenSettings& g) { EXPECT_EQ(g.period, 2147483); }},
        {{"--retries", "1"}, [](const TGivenSettings& g) { EXPECT_EQ(g.retries, 1); }},
        {{"--retries=100"}, [](const TGivenSettings& g) { EXPECT_EQ(g.retries, 100); }},
        {{"--timeout", "0"}, [](const TGivenSettings& g) { EXPECT_EQ(g.timeout, 0); }},
        {{"--timeout", "30", "--timeout", "45"}, [](const TGivenSettings& g) { EXPECT_EQ(g.timeout, 45); }},
        {{"--parallel", "1"}, [](const TGivenSettings& g) { EXPECT_EQ(g.parallel, 1); }},
        {{"--parallel=16"}, [](const TGivenSettings& g) { EXPECT_EQ(g.parallel, 16); }},
        {{"--perserver", "4"}, [](const TGivenSettings& g) { EXPECT_EQ(g.perServer, 4); }},
        {{"--maxrate", "2000"}, [](const TGivenSettings& g) { EXPECT_EQ(g.maxRate, 2000); }},
        {{"--maxrate=0"}, [](const TGivenSettings& g) { EXPECT_EQ(g.maxRate, 0); }},
        {{"--quietrate", "500"}, [](const TGivenSettings& g) { EXPECT_EQ(g.quietRate, 500); }},
        {{"--quiethours", "22:00-07:00,12:00-13:00"},
         [](const TGivenSettings& g) { EXPECT_EQ(g.quietHours, "22:00-07:00,12:00-13:00"); }},
        {{"--quiethours="}, [](const TGivenSettings& g) { EXPECT_EQ(g.quietHours, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        TCommandLine line = Parse(c.args);
        // Stops at a failed parse and shows its error, since the given values would mean nothing
        // then.
        ASSERT_EQ(line.action, Action::Run) << line.error;
        EXPECT_FALSE(line.headless);
        c.check(line.given);
    }
    TCommandLine line = Parse({"--headless", "--period", "5"});
    EXPECT_TRUE(line.headless);
    // Options that were not on the command line must stay unset rather than take a default,
    // because a set value would override the stored one.
    EXPECT_FALSE(line.given.watch || line.given.output || line.given.user || line.given.password ||
                 line.given.retries || line.given.timeout);
}

TEST_F(CommandLine, ARelativeFolderIsTakenFromTheCurrentFolder)
{
    // The current folder belongs to the whole process, so it is put back before the results are
    // checked; a failed check can then not leave later tests in another folder.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(home.c_str()), 0);
    TCommandLine line = Parse({"--watch", "in", "--output", "./out"});
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(line.action, Action::Run) << line.error;
    EXPECT_EQ(line.given.watch, home + "/in");
    // The "./" is gone from the path. Nothing made this folder, so unlike --watch the output
    // folder need not exist when the line is parsed.
    EXPECT_EQ(line.given.output, home + "/out");
}

// The texts are compared whole, so a change of wording or of a range in the parser has to be made
// here too.
TEST_F(CommandLine, WrongValuesSayWhatIsWrong)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option --bogus (try --help)"},
        {{"--period"}, "--period needs a value"},
        {{"--period", "abc"}, "--period must be a number from 0 to 2147483, not \"abc\""},
        {{"--period", "-1"}, "--period must be a number from 0 to 2147483, not \"-1\""},
        {{"--period", "2147484"}, "--period must be a number from 0 to 2147483, not \"2147484\""},
        {{"--retries", "0"}, "--retries must be a number from 1 to 100, not \"0\""},
        {{"--retries=101"}, "--retries must be a number from 1 to 100, not \"101\""},
        {{"--timeout", "1e3"}, "--timeout must be a number from 0 to 2147483, not \"1e3\""},
        {{"--parallel", "0"}, "--parallel must be a number from 1 to 16, not \"0\""},
        {{"--parallel=17"}, "--parallel must be a number from 1 to 16, not \"17\""},
        {{"--perserver", "x"}, "--perserver must be a number from 1 to 16, not \"x\""},
        {{"--parallel", "2", "ftp://h/a"}, "--parallel cannot be given with links; only --watch can"},
        {{"--watch", home + "/none"}, "--watch: no such folder: " + home + "/none"},
        {{"--watch="}, "--watch needs a folder"},
        {{"--output", ""}, "--output needs a folder"},
        {{"--password-file", home + "/none"}, "--password-file: cannot read " + home + "/none: No such file or directory"},
        {{"--user", "me", "ftp://h/a"}, "--user cannot be given with links; only --watch can"},
        {{"--maxrate", "2M"}, "--maxrate must be a number from 0 to 2147483, not \"2M\""},
        {{"--quietrate", "-1"}, "--quietrate must be a number from 0 to 2147483, not \"-1\""},
        {{"--quiethours", "22-7"}, "--quiethours needs spans HH:MM-HH:MM separated by commas, not \"22-7\""},
        {{"--maxrate", "10", "ftp://h/a"}, "--maxrate cannot be given with links; only --watch can"},
        {{"--web", "localhost:8717"},
         "--web takes ADDRESS:PORT, such as 127.0.0.1:8717 or [::1]:8717, not \"localhost:8717\""},
        {{"--web", "127.0.0.1"}, "--web takes ADDRESS:PORT, such as 127.0.0.1:8717 or [::1]:8717, not \"127.0.0.1\""},
        {{"--web", "ftp://h/a"}, "--web takes ADDRESS:PORT, such as 127.0.0.1:8717 or [::1]:8717, not \"ftp://h/a\""},
        {{"--web=127.0.0.1:8717", "ftp://h/a"}, "--web cannot be given with links; only --watch can"},
    };
    for (const Case& c : cases) {
        TCommandLine line = Parse(c.args);
        EXPECT_EQ(line.action, Action::Wrong) << c.args[0];
        EXPECT_EQ(line.error, c.error) << c.args[0];
    }
}

TEST_F(CommandLine, LinksAndTheOtherActions)
{
    // After "--" everything is a link, even "--odd". The --watch between the links is still read
    // as an option and goes with them.
    TCommandLine line = Parse({"ftp://h/a", "--watch", home + "/in", "--", "--odd", "-"});
    EXPECT_EQ(line.action, Action::WriteLinks);
    EXPECT_EQ(line.links, (std::vector<std::string>{"ftp://h/a", "--odd", "-"}));
    EXPECT_EQ(line.given.watch, home + "/in");
    // The same arguments in both orders: a bad value met first makes the line wrong, while --help
    // met first ends the parse before the bad value is seen.
    EXPECT_EQ(Parse({"--period", "x", "--help"}).action, Action::Wrong) << "taken in order";
    EXPECT_EQ(Parse({"--help", "--period", "x"}).action, Action::Help);
    EXPECT_EQ(Parse({"-h"}).action, Action::Help);
    EXPECT_EQ(Parse({"--version"}).action, Action::Version);
    EXPECT_EQ(Parse({}).action, Action::Run);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--autostart", "on", "--bogus"}, {"--autostart=on"}}) {
        TCommandLine autostart = Parse(args);
        EXPECT_EQ(autostart.action, Action::Autostart) << "ends at once, whatever follows";
        EXPECT_EQ(autostart.autostart, "on");
    }
    // A missing value is no parse error here, unlike with --period: the action is still given an
    // empty text, to be judged later.
    EXPECT_EQ(Parse({"--autostart"}).autostart, "") << "its switch says what is wrong";
    EXPECT_EQ(Parse({"--web-password", "--bogus"}).action, Action::WebPassword) << "ends at once";
    EXPECT_EQ(Parse({"--headless", "--web", "[::1]:8717"}).web, "[::1]:8717");
    EXPECT_EQ(Parse({}).web, "") << "the settings file decides";
}

// --tray belongs to a run of the program and is refused beside links; --no-start is accepted with
// links, whether it stands before or after them.
TEST_F(CommandLine, TrayAndNoStart)
{
    struct Case {
        std::vector<std::string> args;
        Action action;
        bool tray, noStart;
    } cases[] = {
        {{}, Action::Run, false, false},
        {{"--tray"}, Action::Run, true, false},
        {{"--tray", "--period", "5"}, Action::Run, true, false},
        {{"--no-start", "ftp://h/a"}, Action::WriteLinks, false, true},
        {{"ftp://h/a", "--no-start", "--watch", home + "/in"}, Action::WriteLinks, false, true},
    };
    for (const Case& c : cases) {
        const TCommandLine line = Parse(c.args);
        EXPECT_EQ(line.action, c.action) << ::testing::PrintToString(c.args);
        EXPECT_EQ(line.tray, c.tray) << ::testing::PrintToString(c.args);
        EXPECT_EQ(line.noStart, c.noStart) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(Parse({"--tray=1"}).action, Action::Wrong) << "takes no value";
    EXPECT_EQ(Parse({"--tray", "ftp://h/a"}).error, "--tray cannot be given with links; only --watch can");
}

// Each word is looked up as a substring, so the layout of the help is free but the spellings are
// not. Words such as parallel=3 or maxrate=0 also fix the value shown for the key.
TEST_F(CommandLine, HelpListsEveryOptionAndTheKeysWithoutOne)
{
    const std::string help = HelpText("tavro");
    for (const char* word : {"--headless", "--watch DIR", "--output DIR", "--user NAME", "--password-file FILE",
                             "--period N", "--retries N", "--timeout N", "--parallel N", "--perserver M", "LINK...",
                             "retrydelay", "passwordcleared", "parallel=3", "perserver=2", "--maxrate N",
                             "--quietrate N", "--quiethours SPANS", "maxrate=0", "quietrate=0", "quiethours=",
                             "slowdown=0", "showprogress", "savelog", "[pos]", "4 when a link was refused", "--tray",
                             "--no-start", "starttray=0", "--web ADDR:PORT", "--web-password", "[web] listen",
                             "[web] hosts", "[web] password"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

// The window with the values of the command line.
class GivenSettings : public AppTest {};

// Follows the values through one whole life of the window: given at creation, confirmed with
// "use", saved when the forms are destroyed, and read back by a second creation without options.
TEST_F(GivenSettings, TakenAsIfTypedAndSavedAtTheEndAsTheWindowsAre)
{
    const std::string watch = home + "/in", out = home + "/out";
    mkdir(watch.c_str(), 0700);
    // Stored values the command line overrides, and a history they top.
    Set("History", "Tavro\\watch_0", home);
    // Differs from the 7 given below, so a 7 found later can only have come from the command line.
    Set("prefs", "period", "60");
    Set("prefs", "passwordcleared", "1");
    TGivenSettings given;
    given.watch = watch;
    given.output = out;
    given.user = "me";
    given.password = "pa ss";
    given.period = 7;
    given.retries = 9;
    given.timeout = 11;
    given.parallel = 5;
    given.perServer = 4;
    CreateForms(given);
    // The fixture's SetUp stored parallel as 1, so 5 shows the given value winning over the file.
    EXPECT_EQ(PrefForm->Settings().parallel, 5);
    EXPECT_EQ(PrefForm->Settings().perServer, 4);
    PrefForm->bbUseClick(nullptr);
    EXPECT_EQ(PrefForm->Settings().parallel, 5) << "the file read again at \"use\", the command line over it";
    EXPECT_EQ(PrefForm->hcbWatch->Text(), watch);
    EXPECT_EQ(PrefForm->hcbOutDir->Text(), out);
    EXPECT_EQ(PrefForm->hcbUser->Text(), "me");
    EXPECT_EQ(PrefForm->hcbPass->Text(), "pa ss");
    EXPECT_EQ(PrefForm->sePeriod->value(), 7);
    // The period is in seconds and the timer's interval in milliseconds: 7 gives 7000.
    EXPECT_EQ(PrefForm->FileTimer->Interval(), 7000u);
    EXPECT_EQ(PrefForm->seRetries->value(), 9);
    EXPECT_EQ(PrefForm->seTimeout->value(), 11);
    EXPECT_EQ(PrefForm->hcbWatch->Item(0), watch) << "tops the history, as leaving the box does";
    EXPECT_EQ(PrefForm->hcbWatch->Item(1), home);
    // The queue and the lock are the given folder's.
    EXPECT_TRUE(FileExists(watch + "/tavro.lock"));
    // No lock in the stored folder either: the window must not have opened it first and moved to
    // the given one afterwards.
    EXPECT_FALSE(FileExists(home + "/tavro.lock"));
    // The settings are written here, so the checks of the file below have to come after it.
    DestroyForms();

    EXPECT_EQ(Get("History", "Tavro\\watch_0"), watch);
    EXPECT_EQ(Get("History", "Tavro\\watch_1"), home);
    EXPECT_EQ(Get("History", "Tavro\\output_0"), out);
    EXPECT_EQ(Get("History", "Tavro\\user_0"), "me");
    EXPECT_EQ(Get("prefs", "period"), "7");
    EXPECT_EQ(Get("prefs", "retries"), "9");
    EXPECT_EQ(Get("prefs", "timeout"), "11");
    EXPECT_EQ(Get("prefs", "parallel"), "5");
    EXPECT_EQ(Get("prefs", "perserver"), "4");
    // Was stored as 1; with a password given, the mark has to be taken back.
    EXPECT_EQ(Get("prefs", "passwordcleared"), "0");
    // Searches the whole file, so the plain password may not turn up under any key.
    EXPECT_EQ(FileText(IniPath()).find("pa ss"), std::string::npos) << "the password is stored protected";

    // The next start without options has them all.
    CreateForms();
    // Made without options, so these values can come only from the settings file, and the password
    // has to survive being stored protected and read back.
    EXPECT_EQ(PrefForm->hcbWatch->Text(), watch);
    EXPECT_EQ(PrefForm->hcbPass->Text(), "pa ss");
    EXPECT_EQ(PrefForm->sePeriod->value(), 7);
}

// The rate options hold for the run; the settings file keeps its keys.
TEST_F(GivenSettings, TheRateOptionsHoldForTheRunOnly)
{
    Set("prefs", "maxrate", "100");
    Set("prefs", "quietrate", "50");
    TGivenSettings given;
    given.maxRate = 700;
    given.quietRate = 200;
    // Both rates given are above 0, so the check for a cap holds at any time of day, in the quiet
    // span as well as in the minute outside it.
    given.quietHours = "00:00-23:59";   // quiet all day but the last minute
    CreateForms(given);
    EXPECT_EQ(PrefForm->RateLimits->Settings().maxRate, 700);
    EXPECT_EQ(PrefForm->RateLimits->Settings().quietRate, 200);
    // One span in the text gives one parsed entry.
    EXPECT_EQ(PrefForm->RateLimits->Settings().quietHours.size(), 1u);
    EXPECT_TRUE(TRateBudget::Process().Capped());
    // TearDown destroys the forms again, so DestroyForms has to bear a call when none are left.
    DestroyForms();
    // The budget is shared by the whole process; a cap left behind would slow the tests that run
    // after this one.
    EXPECT_FALSE(TRateBudget::Process().Capped()) << "the cap goes with the program's settings";
    EXPECT_EQ(Get("prefs", "maxrate"), "100");
    EXPECT_EQ(Get("prefs", "quietrate"), "50");
    // The key was absent before the run and must stay so: the given hours are not written, unlike
    // the period or the retries of the test above.
    EXPECT_EQ(Get("prefs", "quiethours"), "<missing>");
}

}  // namespace
