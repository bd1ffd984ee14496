// Upload reception. See upload.h.
#include "web_server/upload.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "util/ascii.h"
#include "util/job.h"
#include "util/json_values.h"
#include "util/private_temp.h"
#include "util/utf8_path.h"
#include "util/uuid.h"
#include "web_server/query.h"

namespace marloft::web_server {
namespace {

// Longest file name most file systems take, in bytes.
constexpr std::size_t kMaxFileNameBytes = 255;

std::string_view last_component(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace

std::string name_extension(std::string_view name) {
    const std::string_view component = last_component(name);
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return {};
    return std::string(component.substr(dot));
}

std::string name_stem(std::string_view name) {
    const std::string_view component = last_component(name);
    return std::string(component.substr(0, component.size() - name_extension(name).size()));
}

namespace {

std::string folder_text(const std::filesystem::path& folder) {
    return "\"" + util::path_utf8(folder) + "\"";
}

[[noreturn]] void refuse_no_room(const std::filesystem::path& folder) {
    throw UploadRefused("não há espaço no disco da pasta temporária " + folder_text(folder) +
                        " para receber o arquivo. Libere espaço nesse disco e tente de novo.");
}

[[noreturn]] void refuse_write(const std::filesystem::path& folder, int error) {
    if (error == ENOSPC || error == EFBIG
#ifdef EDQUOT
        || error == EDQUOT
#endif
    ) {
        refuse_no_room(folder);
    }
    if (error == ENAMETOOLONG) {
        throw UploadRefused(
            "o nome do arquivo é longo demais para a cópia temporária. Renomeie o arquivo com "
            "um nome mais curto e uma extensão comum (como .mp3) e tente de novo.");
    }
    throw UploadRefused("não foi possível gravar a cópia temporária do arquivo em " +
                        folder_text(folder) + " (" + std::generic_category().message(error) +
                        "). Verifique se essa pasta existe e pode ser escrita, e tente de novo.");
}

}  // namespace

TempCopy::~TempCopy() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

Reception _receber_arquivo(Request& request) {
    const auto fields = parse_query(request.query);
    const auto nome_it = fields.find("nome");
    const std::string nome = nome_it != fields.end() ? nome_it->second : "audio";
    const auto cfg_it = fields.find("cfg");
    const std::string cfg_text = cfg_it != fields.end() ? cfg_it->second : "{}";
    // Not JSON: nlohmann throws, and the request ends here, before the body is read.
    util::Json cfg = util::parse_json(percent_decode(cfg_text));

    const std::uint64_t announced = body_length(request);
    if (announced == 0) return {std::nullopt, _json({{"error", "Nenhum arquivo recebido."}})};

    std::string ext = util::ascii_lower(name_extension(nome));
    if (ext.empty()) ext = ".mp3";
    const std::string file_name = "marloft_" + util::uuid4_hex() + ext;

    // Whatever goes wrong on our side, the rest of the body is read and dropped before the
    // reply, so that a browser still sending it gets the reply instead of a reset connection.
    const auto drop_body_and_refuse = [&](const std::function<void()>& refuse) {
        stream_body(request, [](std::string_view) {});
        refuse();
    };
    std::filesystem::path folder;
    try {
        folder = util::private_temp_dir();
    } catch (const std::filesystem::filesystem_error& e) {
        drop_body_and_refuse([&] { refuse_write(e.path1().parent_path(), e.code().value()); });
    }
    if (file_name.size() > kMaxFileNameBytes) {
        drop_body_and_refuse([] { refuse_write({}, ENAMETOOLONG); });
    }
    // Messages name the system temp folder, which the user knows; this run's private folder
    // inside it is on the same disk.
    const std::filesystem::path shown = folder.parent_path();
    std::error_code space_ec;
    const auto space = std::filesystem::space(folder, space_ec);
    if (!space_ec && space.available < announced) {
        drop_body_and_refuse([&] { refuse_no_room(shown); });
    }

    auto copy = std::make_unique<TempCopy>(folder / file_name);
    std::uint64_t received = 0, received_so_far = 0;
    int write_error = 0;
    {
        // The body goes straight to disk in blocks; a one-hour recording is never held whole.
        errno = 0;
        std::ofstream out(copy->path(), std::ios::binary | std::ios::trunc);
        if (!out) write_error = errno ? errno : EIO;
        received = stream_body(request, [&](std::string_view chunk) {
            if (write_error) return;  // dropped: the reply is already decided
            errno = 0;
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (!out) write_error = errno ? errno : EIO;
            if (util::Job* job = util::current_job()) {
                job->set_stage_done(static_cast<double>(received_so_far += chunk.size()) /
                                    static_cast<double>(announced));
                job->throw_if_cancelled();
            }
        });
        if (!write_error) {
            errno = 0;
            out.close();
            if (!out) write_error = errno ? errno : EIO;
        }
    }
    if (received == 0) return {std::nullopt, _json({{"error", "Nenhum arquivo recebido."}})};
    // The client went away mid-upload: nobody is left to answer, and a cut file must not
    // become a session.
    if (received < announced) throw std::runtime_error("upload interrompido");
    if (write_error) {
        copy.reset();  // a partial copy is never left behind
        refuse_write(shown, write_error);
    }

    Upload upload{nome, std::move(cfg), std::move(copy), util::uuid4_hex()};
    return {std::move(upload), std::nullopt};
}

}  // namespace marloft::web_server
