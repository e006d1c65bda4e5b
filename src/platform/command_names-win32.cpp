// The Windows side of command_names.h. A program that is not a Unicode one
// reads its command line through the ANSI code page (GetCommandLineA), so a
// name survives when it converts to that code page without a default
// character and without a best-fit look-alike ("ö" for "o" would name
// another file).
#include "platform/command_names.h"

#include "platform/win32_support.h"

namespace brisko::platform {

bool survives_command_line(std::string_view name) {
    auto wide = widen(name);
    if (!wide) return false;
    if (wide->empty()) return true;
    // The UTF-8 code page, which Windows may be set to use as the ANSI one,
    // holds every character; the conversion takes no default character then.
    UINT code_page = ::GetACP();
    if (code_page == CP_UTF8) return true;
    BOOL used_default = FALSE;
    int size =
        ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide->data(),
                              static_cast<int>(wide->size()), nullptr, 0, nullptr, &used_default);
    return size > 0 && !used_default;
}

std::optional<std::string> short_name(std::string_view name) {
    auto wide = widen_path(name);
    if (!wide || wide->empty()) return std::nullopt;
    DWORD size = ::GetShortPathNameW(wide->c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring buffer(size, L'\0');
    DWORD written = ::GetShortPathNameW(wide->c_str(), buffer.data(), size);
    if (written == 0 || written >= size) return std::nullopt;
    buffer.resize(written);
    auto narrowed = narrow(buffer);
    // A volume without short names gives the long name back.
    if (!narrowed || narrowed->empty() || *narrowed == name) return std::nullopt;
    return narrowed;
}

std::string program_name_as_typed(std::string_view first_argument) {
    std::size_t folder_end = first_argument.find_last_of("\\/:");
    if (folder_end != std::string_view::npos) first_argument.remove_prefix(folder_end + 1);
    return std::string(first_argument);
}

} // namespace brisko::platform
