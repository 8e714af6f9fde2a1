/*
 * Builds a multipart/form-data body and POSTs it with WinHTTP, reporting success only for an HTTP
 * 2xx answer. buildMultipartBody puts all plain fields before all files, and the same boundary
 * string must also go into the request's Content-Type header. postMultipart splits the URL, then
 * opens the session, connection and request in that order, each needing the one before. Each
 * handle sits in a UniqueInternet, and locals are destroyed in reverse order, so the request
 * closes first and the session last.
 */
#include "upload.h"

#include <windows.h>
#include <winhttp.h>

#include "common/handles.h"
#include "common/text.h"

namespace crash_handler {
namespace {

// Lets common::UniqueResource own WinHTTP handles, with nullptr standing for no handle.
struct InternetHandleTraits {
    using pointer = HINTERNET;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = common::UniqueResource<InternetHandleTraits>;

}  // namespace

std::string buildMultipartBody(const std::string& boundary, const std::vector<FormField>& fields,
                               const std::vector<FormFile>& files) {
    std::string body;
    // Field values go in unescaped, and none may contain the boundary line.
    for (const FormField& field : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + field.name + "\"\r\n\r\n";
        body += field.value + "\r\n";
    }
    for (const FormFile& file : files) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + file.name + "\"; filename=\"" +
                file.fileName + "\"\r\n";
        body += "Content-Type: application/octet-stream\r\n\r\n";
        // The CRLF after the content belongs to the delimiter, so the file bytes arrive unchanged.
        body += file.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

bool postMultipart(const std::string& url, const std::string& boundary, const std::string& body) {
    const std::wstring wideUrl = common::toWide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // A nonzero length with a null pointer makes WinHttpCrackUrl point into wideUrl instead of
    // copying. The pieces are not NUL-terminated, so they are built from their lengths.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) return false;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // The query is kept, so a path /submit with query ?id=7 gives the target /submit?id=7.
    const std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // The session connects directly, ignoring any configured proxy.
    UniqueInternet session(::WinHttpOpen(L"KorvaneCrashHandler", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    UniqueInternet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return false;
    // nPort already holds the scheme's default port when the URL names none.
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"POST", target.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                flags));
    if (!request) return false;
    const std::wstring headers =
        L"Content-Type: multipart/form-data; boundary=" + common::toWide(boundary) + L"\r\n";
    // The header length is a count of wide characters. The whole body goes in this one call, so no
    // WinHttpWriteData follows.
    if (!::WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                              const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                              static_cast<DWORD>(body.size()), 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr)) {
        return false;
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return false;
    }
    // Redirects that end in 2xx count as success; any other status, such as 3xx or 4xx, returns
    // false.
    return status >= 200 && status < 300;
}

}  // namespace crash_handler
