#pragma once
// What differs between the data families in a training run: the reader, the
// step after reading, the statistics and the model writer.

#include <memory>
#include <string>
#include <system_error>

#include "common/free_memory.h"
#include "common/model_writer.h"
#include "common/thread_count.h"
#include "common/thread_pool.h"
#include "data/binary_reader.h"
#include "data/candidate_reader.h"
#include "data/chunked_read.h"
#include "data/data_source.h"
#include "data/dataset.h"
#include "data/multi_reader.h"
#include "data/name_tables.h"
#include "trainer/option.h"

namespace tavorine::trainer {

// Reads every source with the task's stream reader on one thread, or in
// chunks on threads of its own, which give the same data set; where no
// thread can be started, one reads. The reading threads end with the read
// (not the run's, which train): a thread keeps some of the small blocks it
// frees in a cache of its own that no trim reaches, and those of the threads
// that made the data set's elements would keep pages all over them resident.
template <class Data, class StreamReader>
void read_sources(Data& data, const option& opt, StreamReader&& read_stream, const reading_progress* progress)
{
    std::unique_ptr<thread_pool> threads;
    if (thread_count(opt.threads) > 1) {
        try {
            threads = std::make_unique<thread_pool>(thread_count(opt.threads));
        } catch (const std::system_error&) {
        }
    }
    if (!threads) {
        read_dataset(data, opt, read_stream, progress);
    } else {
        read_dataset(
            data, opt,
            [&](const option& o, line_reader& r, Data& d, int g) { read_in_chunks(*threads, o, r, d, g); },
            progress);
        threads.reset();
    }
    finish_reading(data);
    return_free_memory();
}

inline void read_data(binary_data& data, const option& opt, const reading_progress* progress = nullptr)
{
    read_sources(
        data, opt, [](const option& o, line_reader& r, binary_data& d, int g) { read_binary_stream(o, r, d, g); },
        progress);
}
inline void finish_data(binary_data&, const option&) {}
inline int num_attributes(const binary_data& data) { return data.features.size(); }
inline int num_labels(const binary_data&) { return 2; }
template <class Weights>
void write_model(const option& opt, const binary_data& data, const Weights& w, thread_pool* threads)
{
    write_binary_model(opt.model, opt.bias, data.features, w, threads);
}

template <class G>
void read_data(multi_data_with_quark_base<multi_instance, string_quark, string_quark, G>& data, const option& opt,
               const reading_progress* progress = nullptr)
{
    read_sources(
        data, opt, [](const option& o, line_reader& r, auto& d, int g) { read_multi_stream(o, r, d, g); },
        progress);
}
inline void finish_data(multi_dense_data& data, const option& opt) { finish_multi_dense(opt, data); }
inline void finish_data(multi_sparse_data& data, const option& opt) { finish_multi_sparse(opt, data); }
constexpr int multi_model_type(const multi_dense_data&) { return model_multi_dense; }
constexpr int multi_model_type(const multi_sparse_data&) { return model_multi_sparse; }
template <class G>
int num_attributes(const multi_data_with_quark_base<multi_instance, string_quark, string_quark, G>& data)
{
    return data.attributes.size();
}
template <class G>
int num_labels(const multi_data_with_quark_base<multi_instance, string_quark, string_quark, G>& data)
{
    return data.labels.size();
}
template <class G, class Weights>
void write_model(const option& opt, const multi_data_with_quark_base<multi_instance, string_quark, string_quark, G>& data,
                 const Weights& w, thread_pool* threads)
{
    write_multi_model(opt.model, multi_model_type(data), opt.bias, data.attributes, data.labels, data.generator, w,
                      threads);
}

inline void read_data(candidate_data& data, const option& opt, const reading_progress* progress = nullptr)
{
    read_sources(
        data, opt,
        [](const option& o, line_reader& r, candidate_data& d, int g) { read_candidate_stream(r, d, o, g); },
        progress);
}
inline void finish_data(candidate_data& data, const option& opt) { finish_candidate(data, opt); }
inline int num_attributes(const candidate_data& data) { return data.features.size(); }
inline int num_labels(const candidate_data& data) { return data.labels.size(); }
template <class Weights>
void write_model(const option& opt, const candidate_data& data, const Weights& w, thread_pool* threads)
{
    write_candidate_model(opt.model, data.features, w, threads);
}

}  // namespace tavorine::trainer
