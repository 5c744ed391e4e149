// Compares our URL splitter (crackUrl) and canonicalizer (canonicalizeUrl)
// with WinInet's InternetCrackUrlA and InternetCanonicalizeUrlA, flags 0, on
// ordinary URLs, and isScriptPath with PathFindExtensionA. Prints every difference; exit status 1 when an ordinary URL
// differs. Windows side of the seam (a test program).
#include <windows.h>
#include <shlwapi.h>
#include <wininet.h>

#include <cstdio>
#include <string>

#include "platform/system_code_page.h"
#include "protocol/url.h"

namespace {

const char* const ORDINARY[] = {
    "http://host/",
    "http://host",
    "http://www.example.com/dir/file.zip",
    "http://www.example.com:8080/dir/file.zip",
    "http://user:pass@host:81/a/b.txt",
    "ftp://ftp.example.com/pub/file.tar.gz",
    "ftp://anonymous@ftp.example.com:2121/pub/",
    "http://host/cgi/get.cgi?id=3&x=y",
    "http://host/cgi/get.cgi?id=3#top",
    "http://host/a/./b/../c.html",
    "http://host/a/b/../../c.html",
    "http://host/a b.zip",
    "http://host/a%20b.zip",
    "http://host/dir/",
    "http://host/?q=1",
    "http://127.0.0.1:8000/x",
    "http://host/a/b.cgi?u=http://other/x",
    "http://host/~user/index.html",
    "http://host/a+b.zip",
    "http://host/path/file.zip#frag",
    "HTTP://Host/Dir/",
    "http://host/a\\b.zip",
    "http://host/<x>\"y\"{z}|^`",
    "http://host/a/..",
    "http://host/../../x",
    "http://host/%zz%41",
    "http://host/a?b c<d>",
    "ftp://host/a#b c",
    "http://host?q",
    "http://host#f",
    "mailto:someone@example.com",
    "https://host/x",
    "http://host/a/./",
    "http://host/a//b",
};

// Less ordinary texts: differences are printed for information only.
const char* const UNUSUAL[] = {
    "http://host/\x83\x65\x83\x58\x83\x67.zip",
    "http://host:/x",
    "http://u:p:q@host/",
    "http://a@b@host/",
    "file:///C:/dir/page.html",
    "http://host:65536/",
    "http://host:8o/",
    "host/path",
    "http:/host/x",
    "http:host",
};

const char* const PATHS[] = {
    "/cgi/get.cgi", "/a.PL", "/x.asp", "/x.aspx", "/a.cgi/b", "/a.cgi\\b", "/a.cgi b", "/cgi", "",
    "/a.cgi.txt", "/dir.cgi/", "/.cgi", "/a b/c.asp", "/a.b/c", "/x.\x95\x5c.cgi",
};

bool platformIsScriptPath(const char* path) {
    const char* extension = PathFindExtensionA(path);
    return lstrcmpiA(extension, ".cgi") == 0 || lstrcmpiA(extension, ".pl") == 0 ||
           lstrcmpiA(extension, ".asp") == 0;
}

std::string crackWithPlatform(const std::string& url, bool& ok) {
    char scheme[260], host[260], user[260], password[260], path[1040], extra[1040];
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = sizeof scheme;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUserName = user;
    parts.dwUserNameLength = sizeof user;
    parts.lpszPassword = password;
    parts.dwPasswordLength = sizeof password;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = sizeof extra;
    ok = InternetCrackUrlA(url.c_str(), 0, 0, &parts) != FALSE;
    if (!ok) return "(fails)";
    return std::string(scheme) + " | " + host + " | " + std::to_string(parts.nPort) + " | " + user + " | " +
           password + " | " + path + " | " + extra;
}

std::string crackWithOurs(const std::string& url, bool& ok) {
    UrlComponents parts;
    ok = crackUrl(url, parts);
    if (!ok) return "(fails)";
    return parts.scheme + " | " + parts.hostName + " | " + std::to_string(parts.port) + " | " + parts.userName +
           " | " + parts.password + " | " + parts.path + " | " + parts.extraInfo;
}

std::string canonicalWithPlatform(const std::string& url) {
    DWORD size = static_cast<DWORD>(url.size() * 3 + 1);
    std::string buffer(size, '\0');
    if (!InternetCanonicalizeUrlA(url.c_str(), &buffer[0], &size, 0)) return "(fails)";
    buffer.resize(size);
    return buffer;
}

std::string canonicalWithOurs(const std::string& url) {
    std::string canonical;
    return canonicalizeUrl(url, canonical) ? canonical : "(fails)";
}

}  // namespace

int main() {
    platformSetSystemCodePage();  // as the program does: code page 932 under the tests' locale
    int differences = 0;
    for (const char* url : ORDINARY) {
        bool platformOk = false, oursOk = false;
        std::string platform = crackWithPlatform(url, platformOk);
        std::string ours = crackWithOurs(url, oursOk);
        if (platform != ours) {
            std::printf("crack      %s\n  platform: %s\n  ours:     %s\n", url, platform.c_str(), ours.c_str());
            ++differences;
        }
        platform = canonicalWithPlatform(url);
        ours = canonicalWithOurs(url);
        if (platform != ours) {
            std::printf("canonical  %s\n  platform: %s\n  ours:     %s\n", url, platform.c_str(), ours.c_str());
            ++differences;
        }
    }
    for (const char* path : PATHS) {
        if (platformIsScriptPath(path) != isScriptPath(path)) {
            std::printf("script path  %s\n  platform: %d\n  ours:     %d\n", path, platformIsScriptPath(path),
                        isScriptPath(path));
            ++differences;
        }
    }
    for (const char* url : UNUSUAL) {
        bool platformOk = false, oursOk = false;
        std::string platform = crackWithPlatform(url, platformOk);
        std::string ours = crackWithOurs(url, oursOk);
        if (platform != ours) {
            std::printf("(unusual) crack      %s\n  platform: %s\n  ours:     %s\n", url, platform.c_str(), ours.c_str());
        }
        platform = canonicalWithPlatform(url);
        ours = canonicalWithOurs(url);
        if (platform != ours) {
            std::printf("(unusual) canonical  %s\n  platform: %s\n  ours:     %s\n", url, platform.c_str(), ours.c_str());
        }
    }
    std::printf("%d URLs, %d differences\n", static_cast<int>(sizeof ORDINARY / sizeof *ORDINARY), differences);
    return differences ? 1 : 0;
}
