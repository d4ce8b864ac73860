#pragma once
// The entry of tavorine-tag: parse the command line, open the model, dispatch
// on its type. Every error ends as one "ERROR: " line and status 1.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <system_error>
#include <filesystem>

#include "common/banner.h"
#include "common/exception_name.h"
#include "common/model_reader.h"
#include "common/size_setting.h"
#include "tagger/dispatch.h"
#include "tagger/option.h"

namespace tavorine::tagger {

namespace detail {
inline int finish_text(std::ostream& os, std::ostream& es)
{
    os.flush();
    if (!os) {
        es << "ERROR: failed to write the output" << '\n';
        return 1;
    }
    return 0;
}

// A directory opens as a stream on this platform but cannot be read as a model.
inline bool is_directory(const std::string& name)
{
    std::error_code ec;
    return std::filesystem::is_directory(name, ec);
}
}  // namespace detail

inline int main(int argc, char* argv[], std::istream& is = std::cin, std::ostream& os = std::cout,
                std::ostream& es = std::cerr)
{
    try {
        optionparser opt(is, os, es);
        int first_operand;
        try {
            first_operand = opt.parse(argv, argc);
        } catch (const optparse::unrecognized_option& e) {
            es << "ERROR: unrecognized option: " << e.what() << '\n';
            return 1;
        } catch (const optparse::invalid_value& e) {
            es << "ERROR: " << e.what() << '\n';
            return 1;
        }

        if (opt.mode == 2) {
            tagger_usage(os, argc > 0 && argv[0] ? argv[0] : "");
            return detail::finish_text(os, es);
        }
        if (opt.mode == 1) {
            write_banner(os, "tavorine-tag");
            return detail::finish_text(os, es);
        }

        for (int i = first_operand; i < argc; ++i)
            opt.files.emplace_back(argv[i]);
        // Tests cut tiny inputs into many blocks of lines this way.
        if (const char* lines = std::getenv("TAVORINE_TAG_BLOCK_LINES"))
            opt.block_lines = static_cast<std::size_t>(std::strtoull(lines, nullptr, 10));
        opt.block_bytes = size_setting("TAVORINE_TAG_BLOCK_BYTES", 0);

        if (opt.model.empty()) {
            es << "ERROR: a model file is needed (-m FILE)" << '\n';
            return 1;
        }
        std::ifstream model;
        int reason = EISDIR;
        if (!detail::is_directory(opt.model)) {
            errno = 0;
            model.open(opt.model);
            reason = errno;
        }
        if (!model.is_open()) {
            es << "ERROR: failed to open the model file: " << opt.model;
            if (reason != 0)
                es << ": " << std::strerror(reason);
            es << '\n';
            return 1;
        }

        line_end ends = line_end::lf;
        const int type = read_model_type(model, &ends);
        if (type == model_unknown) {
            // Most often a data file or another program's model given to -m.
            es << "ERROR: unknown model type: " << opt.model
               << ": expected a first line \"@tavorine\\tlinear\\t\" followed by binary, multi\\tdense, "
                  "multi\\tsparse or candidate"
               << '\n';
            return 1;
        }
        // A candidate is chosen by its position in the block: there are no labels to count.
        if (type == model_candidate && opt.confusion) {
            es << "ERROR: --confusion needs a binary or multi-class model, not a candidate model" << '\n';
            return 1;
        }
        return tag_with_model(opt, model, type, ends);
    } catch (const std::exception& e) {
        es << error_line(e) << '\n';
        return 1;
    }
}

}  // namespace tavorine::tagger
