/*
 * Maps a fixed set of Windows error codes to English texts with a plain switch, and os_error()
 * then appends the number.
 */
#include "platform/registry.hpp"

namespace tarvelin::platform {

// The code is a Windows one, not an errno: 5 gives "Access is denied." here, while errno 5 on
// Linux is an I/O error. Failures of Linux calls need strerror instead.
std::string os_error_message(uint32_t code)
{
    // Windows's own texts, so that errors read the same on every platform.
    switch (code) {
    case WIN_ERROR_SUCCESS:
        return "The operation completed successfully.";
    case WIN_ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case WIN_ERROR_PATH_NOT_FOUND:
        return "The system cannot find the path specified.";
    case WIN_ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case WIN_ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case WIN_ERROR_INVALID_DRIVE:
        return "The system cannot find the drive specified.";
    case WIN_ERROR_BAD_NETPATH:
        return "The network path was not found.";
    case WIN_ERROR_BAD_NET_NAME:
        return "The network name cannot be found.";
    case WIN_ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case WIN_ERROR_DISK_FULL:
        return "There is not enough space on the disk.";
    case WIN_ERROR_BAD_FILE_TYPE:
        return "The file type being saved or retrieved has been blocked.";
    case WIN_ERROR_MORE_DATA:
        return "More data is available.";
    case WIN_ERROR_BADDB:
        return "The configuration registry database is corrupt.";
    case WIN_ERROR_REGISTRY_IO_FAILED:
        // The two literals join into one text, so the blank before the first closing quote has to
        // stay.
        return "An I/O operation initiated by the registry failed unrecoverably. The registry could not read "
               "in, or write out, or flush, one of the files that contain the system's image of the registry.";
    case WIN_ERROR_KEY_DELETED:
        return "Illegal operation attempted on a registry key which has been marked for deletion.";
    // Unlisted codes share this text, and only the appended number tells them apart: 9999 reads
    // "Unknown error (os error 9999)".
    default:
        return "Unknown error";
    }
}

} // namespace tarvelin::platform
