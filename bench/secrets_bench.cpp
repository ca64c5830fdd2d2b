// The pre-ingest secret scan over generated source without secrets, against reading the same
// files with the same number of threads. Goal: the scan costs under four times the read. The
// corpus is 1 GiB unless QUILLMARK_SECRETS_BENCH_MIB says otherwise; 2 % of its words look like
// the start of a credential or keyword assignment unless QUILLMARK_SECRETS_BENCH_LOOKALIKES
// gives another share. BM_ScanTree scans the Python files of a real tree named by
// QUILLMARK_SECRETS_BENCH_TREE, whose digests, test vectors and encoded payloads send the scan
// through its entropy candidates and the reading of their statements. BM_ScanDenseCandidates
// scans Python made of nothing but candidates in the shapes whose reading reaches furthest: one
// statement of adjacent literals, one block of comment lines, one function of comparisons.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "config/jail/jail.h"
#include "secrets/detector/secret_detection.h"
#include "secrets/scan/parallel_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmark;

// Ordinary identifiers, and words that begin like a credential or a keyword assignment (which
// send the detector to its slower paths) without being one.
const char* const kWords[] = {
    "int", "return", "value", "count", "index", "buffer", "result", "parse", "string", "config", "self", "def",
    "class", "for", "while", "if", "else", "map", "list", "size_t", "std", "vector", "push_back", "auto", "const",
    "static", "void", "name", "path", "file", "data", "error", "item", "node", "next", "prev", "child", "parent",
    "region", "skip", "extract", "expected", "Assert", "AssertionError", "calculateTotalPriceWithDiscount",
    "HttpRequestHandlerFactory", "__init__", "import", "from", "numpy", "np", "os", "sys", "environ", "get", "set",
    "update", "render", "template", "response", "request", "session", "user", "admin", "login", "logout", "offset",
    "length", "width", "height", "begin", "end", "start", "stop", "open", "close", "read", "write", "flush",
    "handle", "context", "options", "settings", "logger", "message", "format", "append", "insert", "remove",
    "ßtraße", "naïve", "数据", "émigré"};
const char* const kLookalikes[] = {"token", "apiVersion", "secretary", "passage", "tokenizer", "password_hash",
                                   "Access", "AWS", "ghost", "password", "secret", "api_key", "apikey", "sk", "pk",
                                   "xo", "eyJ"};

// The share of lookalike words, in percent: QUILLMARK_SECRETS_BENCH_LOOKALIKES, else 2.
unsigned lookalike_percent() {
    const char* value = std::getenv("QUILLMARK_SECRETS_BENCH_LOOKALIKES");
    return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : 2;
}

// One line of code in one of a few styles: assignments, calls, comments, literals.
void source_line(std::mt19937& rng, std::string& out) {
    static const unsigned lookalikes = lookalike_percent();
    auto word = [&] {
        if (rng() % 100 < lookalikes) return kLookalikes[rng() % (sizeof kLookalikes / sizeof *kLookalikes)];
        return kWords[rng() % (sizeof kWords / sizeof *kWords)];
    };
    out.append((rng() % 5) * 4, ' ');
    switch (rng() % 10) {
    case 0: out += fmt::format("# {} {} {} {} {}", word(), word(), word(), word(), word()); break;
    case 1: out += fmt::format("{} = {}({}, {})", word(), word(), word(), rng() % 100000); break;
    case 2: out += fmt::format("if ({} == \"{}\") {{", word(), word()); break;
    case 3: out += fmt::format("const {}_{} = 0x{:08X};", word(), word(), rng()); break;
    case 4: out += fmt::format("// {} {} {} {} {} {}", word(), word(), word(), word(), word(), word()); break;
    case 5: out += fmt::format("{}.{}({}.{});", word(), word(), word(), word()); break;
    case 6: out += fmt::format("return {} + {} * {};", word(), word(), rng() % 1000); break;
    case 7: out += "}"; break;
    case 8: out += fmt::format("def {}_{}(self, {}):", word(), word(), word()); break;
    default: out += fmt::format("log.info(\"{} {} {}\", {})", word(), word(), word(), word()); break;
    }
    out += '\n';
}

class Corpus {
public:
    Corpus() {
        const char* mib = std::getenv("QUILLMARK_SECRETS_BENCH_MIB");
        const std::uint64_t total = (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
        m_root = fs::canonical(quillmark::bench::make_scratch_dir("quillmark-secrets-bench"));
        std::mt19937 rng(20240611);
        std::string text;
        for (std::size_t i = 0; m_bytes < total; ++i) {
            // Sizes from 1 KiB to 1 MiB, most of them small, as in a real tree.
            std::size_t size = std::size_t{1024} << (rng() % 11);
            text.clear();
            while (text.size() < size) source_line(rng, text);
            fs::path file = m_root / fmt::format("d{:03}", i % 256) / fmt::format("f{:06}.py", i);
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
            m_files.push_back(file);
            m_bytes += text.size();
        }
    }
    ~Corpus() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    const fs::path& root() const { return m_root; }
    const std::vector<fs::path>& files() const { return m_files; }
    std::uint64_t bytes() const { return m_bytes; }

private:
    fs::path m_root;
    std::vector<fs::path> m_files;
    std::uint64_t m_bytes = 0;
};

Corpus& corpus() {
    static Corpus instance;
    return instance;
}

// Opens and reads every file the way the scan does (inside the root, straight into a buffer of
// the file's size), on as many threads, and scans nothing.
std::uint64_t read_all(const Corpus& c) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> total{0};
    auto work = [&] {
        std::string bytes;
        for (;;) {
            std::size_t index = next.fetch_add(1);
            if (index >= c.files().size()) return;
            auto fd = config::jail::jail_open(c.root(), c.files()[index]);
            if (!fd.ok()) throw std::runtime_error(fd.error().joined());
            struct stat st {};
            if (::fstat(fd->get(), &st) != 0) throw std::runtime_error("fstat failed");
            bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
            std::size_t size = 0;
            for (;;) {
                ssize_t n = ::read(fd->get(), bytes.data() + size, bytes.size() - size);
                if (n <= 0) break;
                size += static_cast<std::size_t>(n);
            }
            total += size;
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::min(secrets::available_cpus(), c.files().size()); ++i) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    return total;
}

const secrets::SecretScanner& scanner() {
    static const secrets::SecretScanner instance = [] {
        auto built = secrets::default_secret_patterns();
        if (!built.ok()) throw std::runtime_error(built.error().joined());
        return std::move(built).value();
    }();
    return instance;
}

void BM_ReadFiles(benchmark::State& state) {
    const Corpus& c = corpus();
    read_all(c); // warm the page cache
    for (auto _ : state) benchmark::DoNotOptimize(read_all(c));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes()));
    state.counters["files"] = static_cast<double>(c.files().size());
}

void BM_ScanFiles(benchmark::State& state) {
    const Corpus& c = corpus();
    std::size_t detections = 0;
    for (auto _ : state) {
        auto scans = secrets::scan_files_in_parallel(c.root(), c.files(), scanner());
        if (!scans.ok()) throw std::runtime_error(scans.error().joined());
        detections = 0;
        for (const auto& scan : *scans) detections += scan.detections.size() + (scan.unscanned_reason ? 1 : 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes()));
    state.counters["detections"] = static_cast<double>(detections); // the corpus holds no secret
}

// The Python files under QUILLMARK_SECRETS_BENCH_TREE, canonical, in walk order.
std::vector<fs::path> tree_files(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
        if (entry.is_regular_file() && entry.path().extension() == ".py") files.push_back(entry.path());
    return files;
}

void BM_ScanTree(benchmark::State& state) {
    const char* tree = std::getenv("QUILLMARK_SECRETS_BENCH_TREE");
    if (tree == nullptr) {
        state.SkipWithError("QUILLMARK_SECRETS_BENCH_TREE names no tree");
        return;
    }
    const fs::path root = fs::canonical(tree);
    const std::vector<fs::path> files = tree_files(root);
    std::size_t detections = 0;
    std::uint64_t bytes = 0;
    for (const auto& file : files) bytes += fs::file_size(file);
    for (auto _ : state) {
        auto scans = secrets::scan_files_in_parallel(root, files, scanner());
        if (!scans.ok()) throw std::runtime_error(scans.error().joined());
        detections = 0;
        for (const auto& scan : *scans) detections += scan.detections.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["detections"] = static_cast<double>(detections);
}

// Three Python texts of about 1 MiB each, every line a hex candidate.
std::vector<std::string> dense_texts() {
    std::mt19937 rng(79);
    auto hex = [&](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += "0123456789abcdef"[rng() % 16];
        return out;
    };
    std::string joined = "X = (\n", comments, comparisons = "def f():\n";
    while (joined.size() < (1u << 20)) joined += "    \"" + hex(40) + "\"\n";
    joined += ")\n";
    while (comments.size() < (1u << 20)) comments += "# " + hex(64) + "\n";
    while (comparisons.size() < (1u << 20)) comparisons += "    assert h == \"" + hex(40) + "\"\n";
    return {joined, comments, comparisons};
}

void BM_ScanDenseCandidates(benchmark::State& state) {
    const std::vector<std::string> texts = dense_texts();
    std::size_t detections = 0, bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    secrets::MatchScratch scratch;
    for (auto _ : state) {
        detections = 0;
        for (const auto& text : texts) {
            auto found = secrets::scan_text_for_secrets(scanner(), text, scratch, secrets::SourceSyntax::Python);
            if (!found.ok()) throw std::runtime_error(found.error().joined());
            detections += found->size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["detections"] = static_cast<double>(detections);
}

BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ScanFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ScanDenseCandidates)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
