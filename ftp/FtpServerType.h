// Kinds of FTP server, as told by the reply to SYST; they pick the rule by
// which listing lines are read.
#pragma once

#include <cstdint>

enum TFTPServerType : std::uint8_t {
    ftpstDefault = 0,
    ftpstAutoDetect = 1,
    ftpstUNIX = 2,
    ftpstULTRIX = 3,
    ftpstU5000 = 4,
    ftpstSINTFTPD = 5,
    ftpstVmsMultinet = 6,
    ftpstVmsUcx = 7,
    ftpstMVS = 8,
    ftpstMacFtpd = 9,
    ftpstClix = 10,
    ftpstQVT = 11,
    ftpstNCSA = 12,
    ftpstChameleon = 13,
    ftpstVM = 14,
    ftpstVMVPS = 15,
};
