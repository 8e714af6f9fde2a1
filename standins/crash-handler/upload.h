#pragma once
// The report upload of the stand-in crash handler: one multipart/form-data
// POST with the annotations as fields and the minidump and attachments as files.

#include <string>
#include <vector>

namespace crash_handler {

struct FormField {
    std::string name;
    std::string value;
};

struct FormFile {
    std::string name;      // the field name
    std::string fileName;  // shown to the collector
    std::string content;
};

// The body, each part opened by "--" + boundary, closed by "--" + boundary + "--".
std::string buildMultipartBody(const std::string& boundary, const std::vector<FormField>& fields,
                               const std::vector<FormFile>& files);

// POSTs the body to `url` (http or https); true on an HTTP 2xx answer.
bool postMultipart(const std::string& url, const std::string& boundary, const std::string& body);

}  // namespace crash_handler
