// Where the program lives, and where the user's own data of it lives. The application folder is the
// folder of the executable; the build tree mirrors the installed layout (executables, icon.png and
// app/www side by side). remember_program_argument() is called once at start-up, before other
// threads exist; the readers may then be called from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace marloft::util {

// Records argv[0], the path by which the program was started.
void remember_program_argument(const std::string& argv0);
// argv[0] as recorded (empty when never recorded).
std::string program_argument();

// The process's executable file as the system reports it (links in its folder not resolved).
std::filesystem::path executable_path();

// The application folder: the executable's folder, made absolute with links resolved.
std::filesystem::path application_dir();

// Start-up: records argv[0] and gives MARLOFT_FFMPEG its default, "ffmpeg.exe" in the
// application folder, whether or not that file exists. A value already present, even an empty
// one, is left alone. Call on the main thread before any other thread starts.
void prepare_process(int argc, char** argv);

// The service's own folder (application folder / "app"), links resolved.
std::filesystem::path app_root();

// The user's own folder of the program's data (saved projects; the error log when the
// application folder cannot be written): "Marloft" under APPDATA when that is set, else under
// XDG_DATA_HOME when that names an absolute folder, else under ~/.local/share. Asked anew at
// each call; not created here.
std::filesystem::path user_data_folder();

}  // namespace marloft::util
