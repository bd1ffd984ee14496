// A small Windows program that the launcher tests start, to see from the inside what a child
// gets: its arguments, its exit code, its standard streams and the handles it inherited.
//   args A...        writes each argument, as the C runtime parsed it, in UTF-8 followed by NUL;
//                    "MISMATCH" instead when CommandLineToArgvW reads the command line otherwise
//   exit N           exits with status N
//   flood OUT ERR    writes OUT bytes to stdout and ERR bytes to stderr, in turns
//   count            reads stdin to its end and writes the number of bytes
//   handle H         writes "open" when the handle value H is valid here, else "closed"
//   sleep MS         waits MS milliseconds, silent
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

void write_out(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    if (argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        int shell_argc = 0;
        wchar_t** shell_argv = ::CommandLineToArgvW(::GetCommandLineW(), &shell_argc);
        bool same = shell_argv && shell_argc == argc;
        for (int i = 1; same && i < argc; ++i) same = std::wstring(shell_argv[i]) == argv[i];
        ::LocalFree(shell_argv);
        if (!same) {
            write_out("MISMATCH");
            return 0;
        }
        for (int i = 2; i < argc; ++i) {
            write_out(utf8(argv[i]));
            write_out(std::string(1, '\0'));
        }
        return 0;
    }
    if (mode == L"exit" && argc == 3) return std::wcstol(argv[2], nullptr, 10);
    if (mode == L"flood" && argc == 4) {
        std::size_t out = std::wcstoul(argv[2], nullptr, 10);
        std::size_t err = std::wcstoul(argv[3], nullptr, 10);
        const std::string block(64 * 1024, 'x');
        while (out > 0 || err > 0) {
            const std::size_t o = std::min(out, block.size());
            std::fwrite(block.data(), 1, o, stdout);
            out -= o;
            const std::size_t e = std::min(err, block.size());
            std::fwrite(block.data(), 1, e, stderr);
            err -= e;
        }
        return 0;
    }
    if (mode == L"count") {
        std::vector<char> buffer(1 << 16);
        std::size_t total = 0;
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0;)
            total += n;
        write_out(std::to_string(total));
        return 0;
    }
    if (mode == L"handle" && argc == 3) {
        const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
        DWORD flags = 0;
        write_out(::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "open"
                                                                                  : "closed");
        return 0;
    }
    if (mode == L"sleep" && argc == 3) {
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    return 100;
}
