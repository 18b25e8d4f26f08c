// The program's command line: what to do, and the settings given with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Values of the preferences window given on the command line; the program
// takes them as if typed into the window and confirmed with "use", and they
// are saved at the end as the window's are.
struct TGivenSettings {
    std::optional<std::string> watch;      // --watch DIR, made absolute
    std::optional<std::string> output;     // --output DIR, made absolute
    std::optional<std::string> user;       // --user NAME
    std::optional<std::string> password;   // first line of --password-file FILE
    std::optional<int> period;             // --period N, 0 to 2147483
    std::optional<int> retries;            // --retries N, 1 to 100
    std::optional<int> timeout;            // --timeout N, 0 to 2147483
    std::optional<int> parallel;           // --parallel N, 1 to 16
    std::optional<int> perServer;          // --perserver M, 1 to 16
    // The rate cap, for this run only: [prefs] maxrate, quietrate and
    // quiethours stay as the settings file has them.
    std::optional<int> maxRate;            // --maxrate N, KiB/s, 0 to 2147483
    std::optional<int> quietRate;          // --quietrate N, KiB/s, 0 to 2147483
    std::optional<std::string> quietHours; // --quiethours HH:MM-HH:MM[,...]
};

struct TCommandLine {
    enum class TAction {
        Run,          // the program, with the windows or headless
        Help,
        Version,
        Autostart,    // --autostart on|off: switch the entry and end
        WriteLinks,   // write a shortcut for each link and end
        WebPassword,  // --web-password: store the web page's password and end
        Wrong,        // a wrong option or value: error says which
    };
    TAction action = TAction::Run;
    bool headless = false;
    bool tray = false;      // --tray: start hidden in the tray, downloading, as after "use"
    bool noStart = false;   // --no-start: links only become shortcuts, nothing is started
    TGivenSettings given;
    std::vector<std::string> links;   // every argument that is no option, as given
    std::string web;                  // --web ADDR:PORT, checked; empty: [web] listen
    std::string autostart;            // the value of --autostart, checked by its switch
    std::string error;
};

// args: the arguments after the program's name.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// One setting of the window by its option's name ("--period"), as the
// command line takes it; label names it in the error text. The password
// comes as the value itself, not as a file.
bool TakeSetting(const std::string& option, const std::string& label, const std::string& value,
                 TGivenSettings& given, std::string& error);

// The text of --help.
std::string HelpText(const std::string& program);
