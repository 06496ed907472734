/*
 * Picks the PP-OCR model folder from the running program's path, read from /proc/self/exe, and
 * falls back to a fixed system path when that link cannot be read.
 */
#include "provider/PpOcrFolder.h"

#include <filesystem>
#include <system_error>

std::string DefaultPpOcrFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "/usr/share/ocrsnap/ppocr";
    const std::filesystem::path beside = program.parent_path() / "ppocr";
    if (std::filesystem::is_directory(beside, error))
        return beside.string();
    return (program.parent_path().parent_path() / "share" / "ocrsnap" / "ppocr").string();
}
