// Showing a folder on Windows: the shell's default action on it. See open_folder.h. Not built on
// Linux.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <thread>

#include "util/open_folder.h"

namespace marloft::util {

bool open_folder_with_desktop(const std::filesystem::path& folder) {
    std::thread([folder] {
        // The shell's verbs may be served by COM objects, which want their apartment.
        const HRESULT com =
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ::ShellExecuteW(nullptr, nullptr, folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        if (SUCCEEDED(com)) ::CoUninitialize();
    }).detach();
    return true;
}

}  // namespace marloft::util
