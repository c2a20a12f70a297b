// The single-instance name of the launcher's program file.
#include "launcher_app.h"

std::string SingleInstanceName(const std::string& modulePath) {
    // File name and extension as the path splits them; the extension keeps its leading dot.
    const size_t slash = modulePath.find_last_of("/\\:");
    const std::string file = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
    const size_t dot = file.rfind('.');
    const std::string name = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : file.substr(dot);
    return name + "." + ext;
}
