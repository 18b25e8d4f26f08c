// The values the session takes from reply lines: the announced size (and
// how its text reads as a number), the server type and the current
// directory, over tables of replies.
#include "ftp/FtpReplies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct SizeCase {
    std::string line;
    std::optional<std::string> size;
};

TEST(FtpReplies, SizeFromAPreliminaryReply)
{
    const std::vector<SizeCase> cases = {
        {"150 Opening BINARY mode data connection for f.zip (20480 bytes)", "20480"},
        {"150 Opening f (1234 bytes).", "1234"},
        {"125 Data connection already open; transfer starting (7 bytes)", "7"},
        {"150 Opening data connection", std::nullopt},       // no parenthesis
        {"150 Opening f (1234bytes)", std::nullopt},         // no space after it
        {"150 Opening f (", std::nullopt},
        {"150 (1234", std::nullopt},
        {"150 f (1234 bytes", "1234"},                       // no closing one needed
        {"150 f ( 12 bytes)", ""},                           // a space right after it
        {"150 f (a (5 bytes)", "a"},                         // the first "(" counts
        {"150 f (12 bytes) (34 bytes)", "12"},
        {"150 f(1234) bytes", "1234)"},                      // passed on as written
        {"150 f (12\tbytes) x", "12\tbytes)"},               // only a blank ends it
        {"150 f (-5 bytes)", "-5"},
        {"", std::nullopt},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SizeFromReply(c.line), c.size);
    }
}

struct NumberCase {
    std::string text;
    std::optional<std::int64_t> value;
};

TEST(FtpReplies, SizeTextsAsNumbers)
{
    const std::vector<NumberCase> cases = {
        {"20480", 20480},
        {"0", 0},
        {"+7", 7},
        {"-5", -5},
        {"5000000000", 5000000000LL},
        {"999999999999999999", 999999999999999999LL},   // 18 digits
        {"1000000000000000000", std::nullopt},          // 19 are refused
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"\t12", std::nullopt},
        {"12 ", std::nullopt},
        {"1234)", std::nullopt},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDecimal(c.text), c.value);
    }
}

struct SystCase {
    std::string line;
    TFTPServerType type;
};

TEST(FtpReplies, ServerTypeFromSyst)
{
    const std::string pad95(95, '.');
    const std::vector<SystCase> cases = {
        {"215 UNIX Type: L8", ftpstUNIX},
        {"215 unix type: l8", ftpstUNIX},                    // compared in upper case
        {"215 UNIX Type: L8 Version: NCSA", ftpstNCSA},      // the later word wins
        {"215 CLIX", ftpstClix},
        {"215 ULTRIX", ftpstULTRIX},
        {"215 MVS is the operating system of this server", ftpstMVS},
        {"215 QVT", ftpstQVT},
        {"215 NCSA", ftpstNCSA},
        {"215 UNIX emulated by CHAMELEON", ftpstChameleon},
        {"215 VMS MultiNet V4.0", ftpstVmsMultinet},
        {"215 vms multinet", ftpstVmsMultinet},
        {"215 VMS", ftpstVmsUcx},
        {"215 VMS VPS", ftpstVmsUcx},                        // VMS decides, not VM
        {"215 UNIX VMS", ftpstVmsUcx},
        {"215 VM/CMS", ftpstVM},
        {"215 VM VPS", ftpstVMVPS},
        {"215 UNIXVM", ftpstVM},                             // VM comes after UNIX
        {"215 Windows_NT", ftpstDefault},
        {"215 MACOS Peter's Server", ftpstDefault},          // no word of the list
        {"500 SYST not understood", ftpstDefault},
        {"502 UNIX command not implemented", ftpstDefault},  // class 5 names none
        {"421 UNIX going down", ftpstUNIX},                  // only class 5 is passed over
        {"215UNIX", ftpstDefault},                           // no blank: "NIX" is read
        {"215 ", ftpstDefault},
        {"215", ftpstDefault},
        {"", ftpstDefault},
        {"215 " + pad95 + "UNIX", ftpstUNIX},                // characters 96 to 99
        {"215 " + pad95 + ".UNIX", ftpstDefault},            // past the 99th
    };
    for (const SystCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(static_cast<int>(ServerTypeFromSyst(c.line)), static_cast<int>(c.type));
    }
}

struct PwdCase {
    std::string line;
    std::string directory;
};

TEST(FtpReplies, DirectoryFromPwd)
{
    const std::string name999(999, 'd');
    const std::vector<PwdCase> cases = {
        {"257 \"/pub/files\" is current directory.", "/pub/files"},
        {"257 \"/\" is current directory", "/"},
        {"257 \"/with blanks in it\"", "/with blanks in it"},
        {"257 \"C:\\dir\"", "C:\\dir"},
        {"257 \"\" is current directory", ""},
        {"257 /pub is current directory", ""},               // no quotes
        {"257 \"/unterminated", ""},                         // one quote
        {"257 \"/a\" and \"/b\"", "/a"},
        {"257 \"/say \"\"hi\"\"\" is current", "/say "},     // doubled quotes are not undone
        {"257 \"" + name999 + "\"", name999},
        {"257 \"" + name999 + "xyz\"", name999},             // at most 999 characters
        {"", ""},
    };
    for (const PwdCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(DirectoryFromPwd(c.line), c.directory);
    }
}

}  // namespace

namespace {

struct PortCase {
    std::string line;
    std::optional<std::uint16_t> port;
};

TEST(FtpReplies, PortFromAnExtendedPassiveReply)
{
    const std::vector<PortCase> cases = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 Entering Extended Passive Mode (|||6446|).", 6446},
        {"229 ok (!!!1!)", 1},
        {"229 ok (|||65535|)", 65535},
        {"229 (###21#)", 21},
        {"229 ok (|||65536|)", std::nullopt},      // no port
        {"229 ok (|||0|)", std::nullopt},
        {"229 ok (|||123456|)", std::nullopt},     // too many digits
        {"229 ok (|||6446)", std::nullopt},        // no closing delimiter
        {"229 ok (|||6446|", std::nullopt},        // no closing parenthesis
        {"229 ok (||6446|)", std::nullopt},        // two delimiters only
        {"229 ok (|!|6446|)", std::nullopt},       // delimiters differ
        {"229 ok (|1|127.0.0.1|6446|)", std::nullopt},   // an address is not ours to take
        {"229 ok (111222|)", std::nullopt},        // a digit is no delimiter
        {"229 ok (|||-5|)", std::nullopt},
        {"229 ok (||||)", std::nullopt},
        {"229 ok", std::nullopt},
        {"228 ok (|||6446|)", std::nullopt},       // another code
        {"500 EPSV not understood", std::nullopt},
        {"229-ok (|||6446|)", std::nullopt},
        {"", std::nullopt},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(PortFromEpsv(c.line), c.port);
    }
}

TEST(FtpReplies, PortFromAPassiveReplyWhateverAddressItNames)
{
    const std::vector<PortCase> cases = {
        {"227 Entering Passive Mode (127,0,0,1,4,1)", 1025},
        {"227 Entering Passive Mode (127,0,0,1,4,1).", 1025},
        {"227 Entering Passive Mode 127,0,0,1,200,10", 51210},   // no parentheses
        {"227 =127,0,0,1,0,21", 21},
        // A foreign address gives only its port: the address is never used.
        {"227 Entering Passive Mode (10,9,9,9,39,16)", 10000},
        {"227 Entering Passive Mode (0,0,0,0,39,16)", 10000},
        {"227 ok (1,2,3,4,255,255)", 65535},
        {"227 ok (1,2,3,4,0,0)", std::nullopt},     // port 0
        {"227 ok (1,2,3,4,256,1)", std::nullopt},   // a number above 255
        {"227 ok (1,2,3,4,5)", std::nullopt},       // five numbers
        {"227 ok (1,2,3,4,5,6,7)", std::nullopt},   // seven
        {"227 ok (1,2,3,4,5,1000)", std::nullopt},
        {"227 ok (1,2,3,4,,6)", std::nullopt},
        {"227 ok (1, 2, 3, 4, 5, 6)", std::nullopt},
        {"227 ok", std::nullopt},
        {"227 version 2 (1,2,3,4,5,6)", 1286},       // the first run of six counts
        {"200 ok (1,2,3,4,5,6)", std::nullopt},     // another code
        {"502 PASV not implemented", std::nullopt},
        {"", std::nullopt},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(PortFromPasv(c.line), c.port);
    }
}

TEST(FtpReplies, SizeFromAReplyToSize)
{
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"213 1234", 1234},
        {"213 0", 0},
        {"213 1234 ", 1234},
        {"213 3221225472", 3221225472LL},           // above 32 bits
        {"213 999999999999999999", 999999999999999999LL},
        {"213 9999999999999999999", std::nullopt},  // more than 18 digits
        {"213 -5", std::nullopt},
        {"213 +5", std::nullopt},
        {"213 12 bytes", std::nullopt},
        {"213 1a", std::nullopt},
        {"213 ", std::nullopt},
        {"213", std::nullopt},
        {"550 Could not get file size.", std::nullopt},
        {"500 SIZE not understood", std::nullopt},
        {"212 1234", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, size] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(SizeFromSizeReply(line), size);
    }
}

}  // namespace
