/*
 * Turns an exception or an error code into Portuguese text for the user. failure_text finds out
 * the concrete type of the exception and passes its code, plus the first path of a filesystem
 * error, to the system_error_text overloads. The overload with a path writes that path in front of
 * the text the plain one returns. Nothing is kept between calls, and paths and foreign messages go
 * through to_valid_utf8 before they join the result.
 */
#include "util/system_error_text.h"

#include <cerrno>
#include <new>

#include "util/utf8.h"
#include "util/utf8_path.h"

namespace marloft::util {

std::string system_error_text(const std::error_code& code) {
    // std::generic_category and the POSIX system category share errno values; on Windows the
    // standard library maps its codes to the same conditions.
    const std::error_condition condition = code.default_error_condition();
    if (condition.category() == std::generic_category()) {
        switch (condition.value()) {
            case EACCES:
            case EPERM:
                return "sem permissão para usar esse arquivo ou pasta. Escolha uma pasta em que "
                       "você possa gravar.";
            case ENOENT:
                return "o arquivo ou a pasta não existe. Confira o caminho.";
            case ENOTDIR:
                return "uma parte do caminho não é uma pasta. Confira o caminho.";
            case EISDIR:
                return "já existe uma pasta com esse nome. Escolha outro nome.";
            case EEXIST:
                return "já existe um arquivo com esse nome. Escolha outro nome.";
            case ENOSPC:
            case EFBIG:
#ifdef EDQUOT
            case EDQUOT:
#endif
                return "não há espaço no disco. Libere espaço e tente de novo.";
            case EROFS:
                return "o disco só permite leitura. Escolha outra pasta.";
            case ENAMETOOLONG:
                return "o nome ou o caminho é longo demais. Use um nome ou uma pasta de caminho "
                       "mais curto.";
            case EMFILE:
            case ENFILE:
                return "há arquivos abertos demais. Feche outros programas e tente de novo.";
            case ENOMEM:
                return "memória insuficiente. Feche outros programas e tente de novo.";
            case EBUSY:
#ifdef ETXTBSY
            case ETXTBSY:
#endif
                return "o arquivo está em uso por outro programa. Feche-o e tente de novo.";
            case EIO:
                return "erro de leitura ou gravação no disco. Confira o disco e tente de novo.";
            default:
                break;
        }
    }
    // Reached by conditions without a case above and by codes whose condition lies outside the
    // generic category. The number shown is the raw code, not the mapped condition, so it can be
    // looked up in the system's own list.
    return "erro do sistema (código " + std::to_string(code.value()) +
           "). Tente de novo; se persistir, veja o registro de erros.";
}

std::string system_error_text(const std::error_code& code, const std::filesystem::path& path) {
    // Without this, an error that carries no path would be shown with an empty pair of quotes.
    if (path.empty()) return system_error_text(code);
    return "não foi possível usar \"" + to_valid_utf8(path_utf8(path)) +
           "\": " + system_error_text(code);
}

std::string failure_text(const std::exception& e) {
    // Must come before the std::system_error test: filesystem_error derives from it, and the path
    // would be lost. For an operation on two paths, only the first is named.
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
        return system_error_text(fs_error->code(), fs_error->path1());
    if (const auto* system_error = dynamic_cast<const std::system_error*>(&e))
        return system_error_text(system_error->code());
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return system_error_text(std::make_error_code(std::errc::not_enough_memory));
    return to_valid_utf8(e.what());
}

}  // namespace marloft::util
