// kit.sh's install of the packages whose servers the launcher's tests run as private copies (nginx, vsftpd,
// tinyproxy): apt-get runs while no service may start, and the services of what it installed are disabled at boot.
// apt-get, systemctl and update-rc.d are stand-ins that record their calls; the install function is kit.sh's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "temp_folder.h"
#include "test_util.h"

namespace {

TEST(KitServices, InstallStartsNoServiceAndLeavesTheTestServersDisabled) {
    if (geteuid() != 0 && access("/usr/sbin/policy-rc.d", F_OK) != 0) {
        GTEST_SKIP() << "the install writes /usr/sbin/policy-rc.d, which needs root";
    }
    TempFolder temp;
    const std::string log = temp / "calls.log";
    auto stub = [&](const std::string& name, const std::string& body) {
        temp.Write("bin/" + name, "#!/bin/sh\n" + body + "\n");
        chmod((temp / ("bin/" + name)).c_str(), 0755);
    };
    // apt-get records the answer a service start would get from the policy (101: refused).
    stub("apt-get", "/usr/sbin/policy-rc.d nginx start; echo \"apt-get $* (policy $?)\" >> " + ShellQuote(log));
    stub("systemctl", "echo \"systemctl $*\" >> " + ShellQuote(log));
    stub("update-rc.d", "echo \"update-rc.d $*\" >> " + ShellQuote(log));
    const std::string kit = std::string(ORIBANE_SOURCE_DIR) + "/kit.sh";
    CommandResult run = RunCommand(
        "PATH=" + ShellQuote(temp / "bin") + ":$PATH bash -c 'set -eu; source <(sed -n \"/^SERVICES=/,/^}/p\" " +
        ShellQuote(kit) + "); install_without_services zip nginx-light tinyproxy' 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> calls = Lines(temp.Read("calls.log"));
    std::vector<std::string> expected = {"apt-get install -y --no-install-recommends zip nginx-light tinyproxy (policy 101)",
                                         "systemctl disable --quiet nginx", "update-rc.d nginx disable",
                                         "systemctl disable --quiet tinyproxy", "update-rc.d tinyproxy disable"};
    // Where systemd runs, the services are also stopped (the policy kept them from starting, so this does nothing).
    if (access("/run/systemd/system", F_OK) == 0) {
        expected.insert(expected.begin() + 2, "systemctl stop nginx");
        expected.insert(expected.begin() + 5, "systemctl stop tinyproxy");
    }
    EXPECT_EQ(calls, expected) << run.output;
    EXPECT_NE(run.output.find("kit: nginx installed for the tests, not started and disabled at boot"),
              std::string::npos);
}

}  // namespace
