#pragma once
// Writes model files (their lines: common/model_format.h). A model is written
// to a temporary file beside the target and renamed over it only when
// complete, so a failed or interrupted run never destroys an existing model.

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/default_float.h"
#include "common/lines_on_threads.h"
#include "common/model_format.h"
#include "common/remove_on_signal.h"

namespace tavorine {

class model_write_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A buffered model file. Devices and pipes (for example /dev/stdout) are
// written in place; regular files go through the temporary file.
class model_file {
public:
    explicit model_file(const std::string& name) : name_(name)
    {
        struct stat st;
        const std::string target = link_target(name);
        const bool exists = ::stat(target.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            fp_ = std::fopen(target.c_str(), "w");
            if (!fp_)
                fail();
            return;
        }
        // The rename would replace a file its owner made read-only: refuse it
        // as writing the file in place would be refused.
        if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            fail();
        target_ = target;
        const std::vector<char> pattern = temp_pattern(target);
        int fd;
        {
            removal_signals_blocked blocked;
            temp_ = pattern.data();
            fd = ::mkstemp(temp_.data());
            if (fd >= 0) {
                arm_removal_on_signal(temp_.c_str());
            } else {
                const int err = errno;
                temp_.clear();
                errno = err;
            }
        }
        if (fd < 0)
            fail();
        // A replaced model keeps its permissions; a new one gets the usual ones.
        mode_t mode;
        if (exists) {
            mode = st.st_mode & 07777;
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd, mode);
        fp_ = ::fdopen(fd, "w");
        if (!fp_) {
            ::close(fd);
            discard();
            fail();
        }
    }
    model_file(const model_file&) = delete;
    model_file& operator=(const model_file&) = delete;
    ~model_file()
    {
        if (fp_)
            std::fclose(fp_);
        discard();
    }

    // The pieces of a line go into a buffer of our own, written in large
    // blocks: a call into the C library per piece would cost more than the
    // formatting.
    void write(std::string_view text)
    {
        if (text.size() > buffer_.size() - size_) {
            drain();
            if (text.size() > buffer_.size()) {
                std::fwrite(text.data(), 1, text.size(), fp_);
                return;
            }
        }
        std::memcpy(buffer_.data() + size_, text.data(), text.size());
        size_ += text.size();
    }
    void write(char c)
    {
        if (size_ == buffer_.size())
            drain();
        buffer_[size_++] = c;
    }
    // The default stream format of a double: %g with six significant digits.
    void write(double value)
    {
        if (buffer_.size() - size_ < 32)
            drain();
        char* first = buffer_.data() + size_;
        size_ += static_cast<std::size_t>(format_default_float(first, value) - first);
    }

    void commit()
    {
        drain();
        bool ok = std::fflush(fp_) == 0 && !std::ferror(fp_);
        int err = errno;
        if (std::fclose(fp_) != 0 && ok) {
            ok = false;
            err = errno;
        }
        fp_ = nullptr;
        if (!ok) {
            errno = err;
            discard();
            fail();
        }
        if (!temp_.empty()) {
            removal_signals_blocked blocked;
            if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
                err = errno;
                discard();
                errno = err;
                fail();
            }
            disarm_removal_on_signal();
            temp_.clear();
        }
    }

private:
    // What a symbolic link names, so that the rename replaces that file and
    // not the link. A link that resolves is taken as the system resolves it
    // (a link that ends in a pipe, as /dev/stdout may, stays as it is and is
    // written in place); one whose file does not exist yet is followed by hand.
    static std::string link_target(const std::string& name)
    {
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return name;
        if (::stat(name.c_str(), &st) == 0) {
            char resolved[PATH_MAX];
            return ::realpath(name.c_str(), resolved) ? std::string(resolved) : name;
        }
        return follow_links(name);
    }

    static std::string follow_links(std::string path)
    {
        for (int hops = 0; hops < 40; ++hops) {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
                break;
            std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
            if (n < 0 || static_cast<std::size_t>(n) >= buf.size())
                break;
            std::string link(buf.data(), static_cast<std::size_t>(n));
            if (link.empty())
                break;
            if (link[0] != '/') {
                std::size_t slash = path.rfind('/');
                if (slash != std::string::npos)
                    link = path.substr(0, slash + 1) + link;
            }
            path = std::move(link);
        }
        return path;
    }

    // TARGET.tmp.XXXXXX, with the name part shortened where the suffix would
    // make it longer than a directory entry may be.
    static std::vector<char> temp_pattern(const std::string& target)
    {
        static constexpr std::string_view suffix = ".tmp.XXXXXX";
        std::size_t slash = target.rfind('/');
        std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        std::string dir = target.substr(0, base);
        long name_max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
        if (name_max <= 0)
            name_max = NAME_MAX;
        std::string pattern = target;
        const std::size_t keep = static_cast<std::size_t>(name_max) > suffix.size() + 1
                                     ? static_cast<std::size_t>(name_max) - suffix.size()
                                     : 1;
        if (pattern.size() - base > keep)
            pattern.resize(base + keep);
        pattern += suffix;
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        return buf;
    }

    [[noreturn]] void fail()
    {
        throw model_write_error("failed to write the model file: " + name_ + ": " + std::strerror(errno));
    }
    void discard()
    {
        if (!temp_.empty()) {
            removal_signals_blocked blocked;
            disarm_removal_on_signal();
            std::remove(temp_.c_str());
            temp_.clear();
        }
    }

    void drain()
    {
        if (size_ > 0)
            std::fwrite(buffer_.data(), 1, size_, fp_);
        size_ = 0;
    }

    std::string name_;
    std::string target_;
    std::string temp_;
    std::FILE* fp_ = nullptr;
    std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 20);
    std::size_t size_ = 0;
};

template <class Quark, class Weights>
void write_binary_model(const std::string& name, double bias, const Quark& features, const Weights& w,
                        thread_pool* threads = nullptr)
{
    model_file f(name);
    write_header_line(f, model_binary);
    write_bias_line(f, bias);
    write_lines(f, threads, static_cast<std::size_t>(features.size()), [&](auto& out, std::size_t i) {
        if (w[i] != 0.0)
            write_weight_line(out, w[i], features.to_item(static_cast<int>(i)));
    });
    f.commit();
}

template <class Quark, class Weights>
void write_candidate_model(const std::string& name, const Quark& features, const Weights& w,
                           thread_pool* threads = nullptr)
{
    model_file f(name);
    write_header_line(f, model_candidate);
    write_lines(f, threads, static_cast<std::size_t>(features.size()), [&](auto& out, std::size_t i) {
        if (w[i] != 0.0)
            write_weight_line(out, w[i], features.to_item(static_cast<int>(i)));
    });
    f.commit();
}

// `type` is model_multi_dense or model_multi_sparse, the one of the generator.
template <class Quark1, class Quark2, class Generator, class Weights>
void write_multi_model(const std::string& name, int type, double bias, const Quark1& attributes,
                       const Quark2& labels, const Generator& gen, const Weights& w, thread_pool* threads = nullptr)
{
    model_file f(name);
    write_header_line(f, type);
    write_bias_line(f, bias);
    for (int l = 0; l < labels.size(); ++l)
        write_label_line(f, labels.to_item(l));
    write_lines(f, threads, static_cast<std::size_t>(gen.num_features()), [&](auto& out, std::size_t i) {
        if (w[i] == 0.0)
            return;
        auto [a, l] = gen.backward(static_cast<int>(i));
        write_weight_line(out, w[i], attributes.to_item(a), labels.to_item(l));
    });
    f.commit();
}

}  // namespace tavorine
