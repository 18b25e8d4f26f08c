// A PAM service for vsftpd's local logins in the tests: /etc/pam.d/<name>
// that lets in one existing unprivileged account and no other (pam_listfile
// with a list in a temporary folder), so no account is made or changed.
// The account is the first of the system's without root's rights whose
// home folder exists (vsftpd goes there before local_root).
//
// The password is not checked: a module that checks one without the
// system's password files (pam_exec and a script) forks, and vsftpd 3.0.3
// takes that child's end for its session's own later, after the login,
// and hangs at the first data connection. Password() is a text made now
// that the tests look for on the wire.
//
// Needs root and pam_listfile.so; the service file goes with the object,
// whatever the test's outcome.
#pragma once

#include "tests/support/RealFtpServers.h"

#include <string>

class TestPamLogin {
public:
    TestPamLogin();
    ~TestPamLogin();
    TestPamLogin(const TestPamLogin&) = delete;
    TestPamLogin& operator=(const TestPamLogin&) = delete;

    // Why no service can be made here ("" when one can): not root, no
    // pam_listfile.so, no account to log in as.
    static std::string Unavailable();

    bool Ok() const { return !service_.empty(); }
    const std::string& Why() const { return why_; }
    // The name for vsftpd's pam_service_name.
    const std::string& Service() const { return service_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }

private:
    TempFolder folder_;
    std::string user_;
    std::string password_;
    std::string service_;
    std::string file_;
    std::string why_;
};
