/*
 * Fetches HTTPS addresses with libcurl, either into a string or into an open file descriptor, each
 * under a size limit. make_easy sets the options common to both, and each caller adds a sink that
 * a write callback fills while curl_easy_perform runs. A callback stops the transfer by returning
 * 0 and leaves the cause in its sink. The sinks are therefore examined before curl's own code,
 * which would report just a write error.
 */
#include "services/updater/http.hpp"

#include <curl/curl.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace tarvelin::services::updater {

namespace {

    constexpr long CONNECT_TIMEOUT_SEC = 30;
    constexpr long MAX_REDIRECTS = 5;

    struct EasyDeleter {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    using Easy = std::unique_ptr<CURL, EasyDeleter>;

    Result<Easy> make_easy(const std::string& url, const HttpOptions& options, char* error_buffer)
    {
        // The global setup runs once even when several threads arrive together. Its status is
        // kept, so later calls report the same failure instead of using a library that did not
        // start.
        static std::once_flag global_init;
        static CURLcode global_status = CURLE_OK;
        std::call_once(global_init, [] { global_status = curl_global_init(CURL_GLOBAL_DEFAULT); });
        if (global_status != CURLE_OK)
            return fail(std::string("the network library could not start: ") + curl_easy_strerror(global_status));
        Easy curl(curl_easy_init());
        if (!curl)
            return fail("the network library could not start");
        CURL* c = curl.get();
        // curl keeps this pointer and writes to it during the transfer, so the buffer must outlive
        // the handle.
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        // Redirects are held to HTTPS as well, so an https address cannot lead on to plain http.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        // VERIFYPEER checks the certificate chain, and the value 2 for VERIFYHOST checks that the
        // certificate matches the host name. A given `ca_file` replaces the default file of
        // trusted authorities.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options.ca_file.empty())
            curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
        // Makes an HTTP status of 400 or above a failure; without it, the body of an error page
        // would be taken for the requested content.
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        // Keeps curl from using signals for its timeouts, which does not suit a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SEC);
        // These two work as a pair: the transfer ends when it stays below this speed for that many
        // seconds. CURLOPT_TIMEOUT bounds the whole transfer, however fast it runs.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.limits.low_speed_bytes_per_sec);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.limits.low_speed_sec);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, options.limits.overall_sec);
        if (!options.user_agent.empty())
            curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
        return curl;
    }

    // Says which limit ended a transfer; curl reports both as one code.
    std::string failure_text(CURLcode code, const char* error_buffer, const HttpOptions& options, CURL* curl)
    {
        // Curl counts in microseconds and the division drops the fraction: with overall_sec at 60,
        // an elapsed 60200000 becomes 60 and the overall limit is named.
        if (code == CURLE_OPERATION_TIMEDOUT) {
            curl_off_t elapsed_us = 0;
            curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &elapsed_us);
            if (elapsed_us / 1000000 >= options.limits.overall_sec)
                return "the transfer took longer than " + std::to_string(options.limits.overall_sec)
                    + " s and was stopped";
            curl_off_t connected_us = 0;
            curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_us);
            // A connect time of zero means no connection was made, so the speed limit is not
            // blamed and curl's own text is used.
            if (connected_us > 0)
                return "the transfer stalled: less than " + std::to_string(options.limits.low_speed_bytes_per_sec)
                    + " bytes a second for " + std::to_string(options.limits.low_speed_sec) + " s";
        }
        // Curl does not fill the buffer for every failure, so the general text for the code stands
        // in when it is empty.
        if (error_buffer[0] != '\0')
            return error_buffer;
        return curl_easy_strerror(code);
    }

    struct TextSink {
        std::string body;
        size_t limit = 0;
        bool too_large = false;
    };

    size_t write_text(char* data, size_t size, size_t count, void* user)
    {
        auto* sink = static_cast<TextSink*>(user);
        size_t length = size * count;
        // Checked before the append, so the body never grows past the limit. With a limit of 10
        // and 8 bytes held, a chunk of 3 is refused whole.
        if (sink->body.size() + length > sink->limit) {
            sink->too_large = true;
            return 0;
        }
        sink->body.append(data, length);
        return length;
    }

    // State of one download to a file. The handle, descriptor and progress callbacks are borrowed
    // from the caller, and nothing here closes them.
    struct FileSink {
        CURL* curl = nullptr;
        int fd = -1;
        const DownloadProgress* progress = nullptr;
        uint64_t limit = 0;
        uint64_t written = 0;
        bool started = false;
        bool too_large = false;
        int write_error = 0;

        // Runs its body once, when the first data arrives and the length from the headers is
        // known, or after the transfer if there was no data. Curl gives -1 for an unknown length,
        // which is passed on as an empty optional. An announced length above the limit stops the
        // download before a byte is written, and progress is then not told of a start.
        void start()
        {
            if (started)
                return;
            started = true;
            curl_off_t length = -1;
            std::optional<uint64_t> announced;
            if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
                announced = uint64_t(length);
            if (announced && *announced > limit) {
                too_large = true;
                return;
            }
            if (progress->started)
                progress->started(announced);
        }
    };

    // A nonzero return makes curl abort the transfer. The flag is atomic, so another thread may
    // set it while the download runs.
    int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* cancel = static_cast<const std::atomic<bool>*>(user);
        return cancel->load() ? 1 : 0;
    }

    size_t write_file(char* data, size_t size, size_t count, void* user)
    {
        auto* sink = static_cast<FileSink*>(user);
        size_t length = size * count;
        sink->start();
        // `written` does not exceed `limit`, so the subtraction cannot wrap. With a limit of 100
        // and 90 written, a chunk of 10 fits and one of 11 is refused. This also covers servers
        // that announce no length.
        if (sink->too_large || length > sink->limit - sink->written) {
            sink->too_large = true;
            return 0;
        }
        sink->written += length;
        // One write may take just part of the data, so the loop goes on from `done`. A call
        // interrupted by a signal is repeated; for other errors errno is saved at once, before a
        // later call can change it.
        for (size_t done = 0; done < length;) {
            ssize_t wrote = ::write(sink->fd, data + done, length - done);
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                sink->write_error = errno;
                return 0;
            }
            done += size_t(wrote);
        }
        // Reports the size of this chunk, not the running total, and does so after all of it has
        // been written.
        if (sink->progress->chunk)
            sink->progress->chunk(length);
        return length;
    }

} // namespace

Result<std::string> fetch_text(const std::string& url, const HttpOptions& options, size_t limit)
{
    // Declared before the handle and so destroyed after it, which keeps the buffer valid through
    // curl_easy_cleanup.
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto curl = TRY(make_easy(url, options, error_buffer));
    TextSink sink;
    sink.limit = limit;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_text);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    CURLcode code = curl_easy_perform(curl.get());
    if (sink.too_large)
        return fail(url + ": the answer is larger than " + std::to_string(limit) + " bytes");
    if (code != CURLE_OK)
        return fail(url + ": " + failure_text(code, error_buffer, options, curl.get()));
    return std::move(sink.body);
}

Result<void> download_to(
    const std::string& url, const HttpOptions& options, int fd, uint64_t limit, const DownloadProgress& progress)
{
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto curl = TRY(make_easy(url, options, error_buffer));
    // The values follow the order of the members; those after `limit` keep their defaults.
    FileSink sink { curl.get(), fd, &progress, limit };
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_file);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    if (progress.cancel) {
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, check_cancel);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, progress.cancel);
        // Curl does not call the progress function until NOPROGRESS is switched off.
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    }
    CURLcode code = curl_easy_perform(curl.get());
    // Checked first, so a cancel wins over any other outcome, even a transfer that had just
    // finished. The text is the fixed DOWNLOAD_CANCELLED, without the URL.
    if (progress.cancel && progress.cancel->load())
        return fail(std::string(DOWNLOAD_CANCELLED));
    if (sink.too_large)
        return fail(url + ": the package is larger than " + std::to_string(limit) + " bytes");
    if (sink.write_error != 0)
        return fail(std::string("cannot write the downloaded update: ") + std::strerror(sink.write_error));
    if (code != CURLE_OK)
        return fail(url + ": " + failure_text(code, error_buffer, options, curl.get()));
    // An empty body causes no write callback, so the start is reported here; after a normal
    // download this call does nothing. It can set `too_large`, hence the second check.
    sink.start();
    if (sink.too_large)
        return fail(url + ": the package is larger than " + std::to_string(limit) + " bytes");
    return {};
}

} // namespace tarvelin::services::updater
