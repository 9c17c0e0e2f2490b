/*
 * Finds the shipped folder through the kernel's link to the running executable, read anew on each
 * call.
 */
#include "framework/WebRoot.h"

#include "framework/StringUtils.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kShippedFolder = "webroot/";

std::string ProgramFolder()
{
    std::error_code error;
    // With the error code a failed read does not throw and yields an empty folder name.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

}  // namespace

std::string WebRoot::Folder(const std::string& configured)
{
    return configured.empty() ? Shipped() : AddTrailingBackslash(configured);
}

std::string WebRoot::Shipped()
{
    return AddTrailingBackslash(ProgramFolder()) + kShippedFolder;
}
