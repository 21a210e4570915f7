#include "news/news_unpack.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/batch_entry_head.h"
#include "core/config_tables.h"
#include "core/failed_runs.h"
#include "core/gateway.h"
#include "core/log_text.h"
#include "core/scratch_names.h"
#include "core/text.h"
#include "news/article_routing.h"
#include "news/message_id_history.h"
#include "platform/deferred_sync.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "platform/undo_journal.h"

namespace kelpie {

namespace {

// The largest article kept in memory.
constexpr long long kLargestArticle = kLongestBatchEntry;
// The head of a compressed batch: "#! ", the eight-letter word, a line feed.
constexpr std::size_t kCompressedHeaderSize = 12;
constexpr std::size_t kCopyChunk = 16384;
// A word after "#!" longer than this is no batch word.
constexpr std::size_t kBatchWordLimit = 15;
constexpr std::size_t kReadBufferSize = 1 << 16;
// The counts of the runs in a row a compressed batch failed to decompress.
constexpr HomeFile kBatchFailures = HomeFile::kBatchFailures;

std::int64_t ArticleBound(const Gateway& gateway) {
  std::int64_t bound = gateway.settings.MaxArticleSize < 1 ? 1 : gateway.settings.MaxArticleSize;
  return bound < kLargestArticle ? bound : kLargestArticle;
}

std::int64_t BatchBound(const Gateway& gateway) {
  return gateway.settings.MaxBatchSize < 1 ? 1 : gateway.settings.MaxBatchSize;
}

std::int64_t OpenFileSize(std::FILE* file) {
  struct stat status {};
  if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return status.st_size;
}

// The batch entries of the open file, routed (exit status 1 when one was
// not taken by every stage). `anyEntry` tells whether the file began with
// an entry header at all.
NewsUnpackResult SplitEntries(Gateway& gateway, std::FILE* file, const std::string& path,
                              bool& anyEntry) {
  bool allTaken = true;
  BatchWalk walk = WalkNewsBatch(
      file, path,
      [&](ArticleBuffer& article) {
        if (RouteArticle(gateway, article) != Outcome::kDone) allTaken = false;
      },
      -1, ArticleBound(gateway));
  anyEntry = walk.anyEntry;
  for (const DroppedEntry& entry : walk.dropped)
    gateway.log(
        0,
        "rnews: article of %lld bytes at offset %lld of %s is larger than MaxArticleSize, dropped",
        entry.length, static_cast<long long>(entry.offset), path.c_str());
  if (walk.end != BatchEnd::kEnd) gateway.log(0, "rnews: %s", walk.endText.c_str());
  gateway.log(1, "rnews: extracted %d articles", walk.entries);
  return {allTaken ? 0 : 1};
}

// Reads the word after "#!" (the file stands after "#"): at most
// kBatchWordLimit + 1 bytes, so an overlong word is recognised as such.
std::string ReadBatchWord(std::FILE* file) {
  if (std::getc(file) != '!') return std::string();
  SkipFormatSpace(file);
  std::string word;
  int c = 0;
  while (word.size() <= kBatchWordLimit && (c = std::getc(file)) != EOF && !IsFormatSpace(c))
    word.push_back(static_cast<char>(c));
  return word;
}

// Writes the batch file without its header line into the compressed copy.
// False (and the copy removed) when anything could not be written whole.
bool WriteCompressedCopy(Gateway& gateway, std::FILE* file, const std::string& copyPath,
                         std::int64_t& payload) {
  FileHandle copy = OpenFile(copyPath, "wb");
  if (!copy) {
    gateway.log(0, "rnews: failed to open %s", copyPath.c_str());
    return false;
  }
  std::string chunk(kCopyChunk, '\0');
  bool first = true, written = true;
  payload = 0;
  for (;;) {
    std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    if (got == 0) break;
    std::size_t skip = 0;
    if (first) {
      skip = got < kCompressedHeaderSize ? got : kCompressedHeaderSize;
      while (skip < got && (chunk[skip] == ' ' || chunk[skip] == '\r' || chunk[skip] == '\n'))
        ++skip;
      first = false;
    }
    payload += static_cast<std::int64_t>(got - skip);
    if (std::fwrite(chunk.data() + skip, 1, got - skip, copy.get()) != got - skip) {
      written = false;
      break;
    }
  }
  if (std::ferror(file)) written = false;
  if (std::fclose(copy.release()) != 0) written = false;
  if (!written) {
    gateway.log(0, "rnews: failed to write %s, the batch is kept", copyPath.c_str());
    (void)RemoveFile(copyPath);
    return false;
  }
  if (payload == 3) gateway.log(0, "rnews: no articles in compressed file %s", copyPath.c_str());
  return true;
}

}  // namespace

BatchWalk WalkNewsBatch(std::FILE* file, const std::string& path,
                        const std::function<void(ArticleBuffer&)>& take, std::int64_t size,
                        std::int64_t longestArticle) {
  std::rewind(file);
  if (size < 0) size = OpenFileSize(file);
  if (longestArticle < 0 || longestArticle > kLargestArticle) longestArticle = kLargestArticle;
  BatchWalk walk;
  for (;;) {
    EntryHead head = ReadEntryHead(file);
    if (head.kind == EntryHeadKind::kNoEntry) break;
    long long length = head.length;
    walk.anyEntry = true;
    std::int64_t position = std::ftell(file);
    walk.endOffset = position;
    std::int64_t rest = size >= 0 && position >= 0 ? size - position : kLargestArticle;
    if (head.kind == EntryHeadKind::kTooLarge || length > kLargestArticle) {
      walk.end = BatchEnd::kBadLength;
      walk.endText =
          Format("article length in %s too large to hold, the batch ends after %d articles",
                 path.c_str(), walk.entries);
      break;
    }
    if (length < 0) {
      walk.end = BatchEnd::kBadLength;
      walk.endText = Format("negative article length %lld in %s, the batch ends after %d articles",
                            length, path.c_str(), walk.entries);
      break;
    }
    if (length > rest) {
      walk.end = BatchEnd::kBadLength;
      walk.endText = Format(
          "article of %lld bytes runs past the end of %s (%lld bytes left), the batch ends after "
          "%d articles",
          length, path.c_str(), static_cast<long long>(rest), walk.entries);
      break;
    }
    if (length > longestArticle) {
      // Read past, never kept: the batch goes on after it.
      walk.dropped.push_back({position, length});
      if (std::fseek(file, static_cast<long>(length), SEEK_CUR) != 0) {
        walk.end = BatchEnd::kShortRead;
        walk.endText = "failed to read Batched articles";
        break;
      }
      walk.endOffset = std::ftell(file);
      continue;
    }
    ArticleBuffer article;
    article.text.resize(static_cast<std::size_t>(length) + 1);
    std::size_t read = std::fread(article.text.data(), 1, static_cast<std::size_t>(length), file);
    if (read < static_cast<std::size_t>(length)) {
      walk.end = BatchEnd::kShortRead;
      walk.endText = "failed to read Batched articles";
      break;
    }
    article.text[read] = '\n';
    article.length = read;
    take(article);
    ++walk.entries;
    walk.endOffset = std::ftell(file);
  }
  return walk;
}

NewsFileKind ReadNewsFileKind(std::FILE* file) {
  std::rewind(file);
  if (std::getc(file) != '#') return NewsFileKind::kArticle;
  std::string word = ReadBatchWord(file);
  if (word == "cunbatch") return NewsFileKind::kCompress;
  if (word == "gunbatch" || word == "zunbatch") return NewsFileKind::kGzip;
  return NewsFileKind::kBatch;
}

namespace {

// Routes the whole open file as one article, read once into its buffer
// (exit status 1 when it was not taken by every stage). An article over
// MaxArticleSize is not routed: unusable.
NewsUnpackResult ReadBoundedArticle(Gateway& gateway, std::FILE* file, const std::string& path) {
  std::rewind(file);
  bool tooLarge = false;
  const std::int64_t bound = ArticleBound(gateway);
  ArticleBuffer article;
  std::string& bytes = article.text;
  std::int64_t size = OpenFileSize(file);
  if (size > bound) {
    tooLarge = true;
  } else {
    if (size > 0) bytes.reserve(static_cast<std::size_t>(size) + 1);
    char chunk[kReadBufferSize];
    for (;;) {
      std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
      if (got == 0) break;
      if (static_cast<std::int64_t>(bytes.size() + got) > bound) {
        tooLarge = true;
        break;
      }
      bytes.append(chunk, got);
    }
  }
  if (tooLarge) {
    gateway.log(0, "rnews: article %s is larger than MaxArticleSize (%lld bytes), not routed",
                path.c_str(), static_cast<long long>(bound));
    return {1, true};
  }
  article.length = bytes.size();
  bytes.push_back('\n');
  return {RouteArticle(gateway, article) == Outcome::kDone ? 0 : 1};
}

}  // namespace

NewsUnpackResult UnpackCompressedBatch(Gateway& gateway, std::FILE* file, CompressionKind kind,
                                       const SystemEntry* sender, bool* decompressorFailed) {
  bool ignored = false;
  bool& failed = decompressorFailed != nullptr ? *decompressorFailed : ignored;
  failed = false;
  bool never = false;
  const SystemEntry* system = sender;
  if (system == nullptr || system->compressorProgram.empty()) {
    gateway.log(0, "rnews: no decompressor for a compressed batch from %s",
                system == nullptr ? "an unconfigured system" : system->name.c_str());
    failed = true;
    return {kNotStarted, never};
  }
  std::rewind(file);

  const TempdirScratch copyKind = kind == CompressionKind::kCompress
                                      ? TempdirScratch::kCompressBatchCopy
                                      : TempdirScratch::kGzipBatchCopy;
  const std::string_view extension = ScratchNameOf(copyKind).extension;
  // Both the copy and the file the decompressor makes of it must be new.
  std::string copyPath, plainPath;
  for (int attempt = 0; attempt < 65535; ++attempt) {
    copyPath = MakeScratchName(gateway, copyKind);
    plainPath = copyPath.substr(0, copyPath.size() - extension.size() - 1);
    if (!FileExists(copyPath) && !FileExists(plainPath)) break;
  }
  if (FileExists(copyPath) || FileExists(plainPath)) {
    gateway.log(0, "rnews: failed to open %s", copyPath.c_str());
    return {2, never};
  }
  std::int64_t payload = 0;
  if (!WriteCompressedCopy(gateway, file, copyPath, payload)) return {2, never};
  if (payload == 0) {
    gateway.log(0, "rnews: compressed batch without compressed data, never to be unpacked");
    (void)RemoveFile(copyPath);
    never = true;
    return {1, never};
  }

  std::string arguments =
      system->compressorArguments.empty() ? copyPath : system->compressorArguments + " " + copyPath;
  // The decompressor's output is stopped at MaxBatchSize (its file size
  // limit): a bomb never fills Tempdir.
  SpawnOptions options;
  options.fileSizeLimit = BatchBound(gateway);
  int status = RunProgram(system->compressorProgram + " " + arguments, options);
  if (status == 0 && FileSize(plainPath).value_or(0) >= BatchBound(gateway)) status = 128 + SIGXFSZ;
  if (status == 128 + SIGXFSZ) {
    gateway.log(
        0, "rnews: %s decompresses to more than MaxBatchSize (%lld bytes), never to be unpacked",
        copyPath.c_str(), static_cast<long long>(BatchBound(gateway)));
    (void)RemoveFile(copyPath);
    (void)RemoveFile(plainPath);
    never = true;
    return {status, never};
  }
  if (status != 0) {
    failed = true;
    gateway.log(0, "uftoss: failed to spawn %s %s", system->compressorProgram.c_str(),
                arguments.c_str());
    (void)RemoveFile(copyPath);
    (void)RemoveFile(plainPath);
    return {status, never};
  }
  (void)RemoveFile(copyPath);

  // The buffer outlives the stream it serves.
  std::vector<char> buffer(kReadBufferSize);
  FileHandle plain = OpenFile(plainPath, "rb");
  if (!plain) {
    gateway.log(0, "rnews: failed to open %s", plainPath.c_str());
    return {1, never};
  }
  std::setvbuf(plain.get(), buffer.data(), _IOFBF, buffer.size());
  ExitStatus result = 0;
  if (ReadNewsFileKind(plain.get()) == NewsFileKind::kArticle) {
    // One article, compressed alone: routed as one.
    NewsUnpackResult read = ReadBoundedArticle(gateway, plain.get(), plainPath);
    result = read.exitCode;
    never = read.unusable;
  } else {
    bool anyEntry = false;
    result = SplitEntries(gateway, plain.get(), plainPath, anyEntry).exitCode;
    if (!anyEntry) {
      gateway.log(0, "rnews: %s decompresses to no news batch, never to be unpacked",
                  plainPath.c_str());
      result = 1;
      never = true;
    }
  }
  plain.reset();
  (void)RemoveFile(plainPath);
  return {result, never};
}

bool MakeNewsOutputsDurable(Gateway& gateway, bool close,
                            const std::optional<FileIdentity>& taken) {
  DeferredSyncSet& set = gateway.deferredSync;
  if (close ? set.CloseAll() : set.Flush(taken)) {
    ConfirmMessageIds(gateway);
    return true;
  }
  for (const std::string& failure : set.failures()) {
    // "path: reason": the reason goes last.
    std::size_t colon = failure.rfind(": ");
    if (colon == std::string::npos)
      gateway.log(0, "rnews: cannot make %s durable, its articles are routed again",
                  failure.c_str());
    else
      gateway.log(0, "rnews: cannot make %s durable, its articles are routed again: %s",
                  failure.substr(0, colon).c_str(), failure.substr(colon + 2).c_str());
  }
  GiveUpNewsOutputs(gateway);
  return false;
}

void GiveUpNewsOutputs(Gateway& gateway, const UnitMark& from) {
  for (const std::string& line : gateway.deferredSync.Rollback(from))
    gateway.log(1, "rnews: undo: %s", line.c_str());
  ForgetUnconfirmedMessageIds(gateway);
}

namespace {

// UnpackNews with every output written in deferred mode; nothing removed.
// `identity` is set to that of the file read.
NewsUnpackResult UnpackNewsDeferred(Gateway& gateway, const std::string& path,
                                    const SystemEntry* sender,
                                    std::optional<FileIdentity>& identity) {
  NewsUnpackResult outcome;
  // The buffer outlives the stream it serves.
  std::vector<char> buffer(kReadBufferSize);
  FileHandle file = OpenFile(path, "rb");
  if (!file) {
    gateway.log(0, "rnews: failed to open %s", path.c_str());
    outcome.exitCode = 1;
    return outcome;
  }
  identity = IdentifyOpenFile(::fileno(file.get()), path);
  // A run stopped between making a file's articles durable and removing
  // the file took it whole already.
  if (identity && gateway.deferredSync.WasTaken(*identity)) {
    gateway.log(0, "rnews: %s was taken whole by a run stopped before removing it", path.c_str());
    identity.reset();
    return outcome;
  }
  std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());

  switch (ReadNewsFileKind(file.get())) {
    case NewsFileKind::kArticle:
      outcome = ReadBoundedArticle(gateway, file.get(), path);
      break;
    case NewsFileKind::kCompress:
    case NewsFileKind::kGzip: {
      CompressionKind kind = ReadNewsFileKind(file.get()) == NewsFileKind::kCompress
                                 ? CompressionKind::kCompress
                                 : CompressionKind::kGzip;
      bool decompressorFailed = false;
      outcome = UnpackCompressedBatch(gateway, file.get(), kind, sender, &decompressorFailed);
      // A batch its decompressor refuses (a cut stream, trailing bytes, a
      // wrong format) is tried again in the next runs, and set aside once
      // it failed MaxFailedRuns runs in a row.
      std::string key = path + " " + std::to_string(identity ? identity->size : -1);
      if (outcome.exitCode == 0 || outcome.unusable) {
        ForgetFailedRuns(gateway, kBatchFailures, key);
      } else if (decompressorFailed) {
        int runs = CountFailedRun(gateway, kBatchFailures, key);
        if (FailedTooOften(gateway, runs)) {
          gateway.log(0, "rnews: %s failed to decompress %d runs in a row, never to be unpacked",
                      path.c_str(), runs);
          ForgetFailedRuns(gateway, kBatchFailures, key);
          outcome.unusable = true;
        }
      }
      break;
    }
    case NewsFileKind::kBatch: {
      bool anyEntry = false;
      outcome = SplitEntries(gateway, file.get(), path, anyEntry);
      if (!anyEntry) {
        std::rewind(file.get());
        (void)std::getc(file.get());
        std::string word = ReadBatchWord(file.get());
        if (word == "rnews")
          gateway.log(
              0, "rnews: %s is no news batch (a batch head \"#! rnews\" without a length), kept",
              path.c_str());
        else
          gateway.log(0, "rnews: %s is no news batch (unknown batch word \"%s\"), kept",
                      path.c_str(), LogText(CutToCapacity(word, kBatchWordLimit)).c_str());
        outcome.exitCode = 1;
        outcome.unusable = true;
      }
      break;
    }
  }
  return outcome;
}

}  // namespace

namespace {

// Does the work of one news input (`unpack`, every output in deferred mode)
// and then what the disposal says: inside the caller's unit nothing more;
// else the outputs are made durable (the input named taken by its
// identity) or given up, and with kRemove the file at `path` goes.
NewsUnpackResult CommitNewsInput(
    Gateway& gateway, NewsFileDisposal disposal, const std::string& path,
    const std::function<NewsUnpackResult(std::optional<FileIdentity>&)>& unpack) {
  NewsUnpackResult outcome;
  std::optional<FileIdentity> identity;
  // The counters and statistics records follow the commit: a file given up
  // is counted when it is routed again, once.
  const Statistics counters = gateway.stats;
  const std::size_t groupRecords = gateway.records.groups.size();
  const std::size_t mailRecords = gateway.records.mail.size();
  auto forgetStatistics = [&] {
    gateway.stats = counters;
    gateway.records.groups.resize(groupRecords);
    gateway.records.mail.resize(mailRecords);
  };
  // What a unit around this one (a group of jobs) gathered before stays
  // when this file's work is given up.
  const UnitMark before = gateway.deferredSync.Mark();
  {
    DeferredSyncScope deferred(gateway.deferredSync);
    outcome = unpack(identity);
  }
  if (disposal == NewsFileDisposal::kInUnit) return outcome;
  // A kept news file is routed again to every stage: what the stages took
  // of it is given up, so that nothing comes twice.
  if (outcome.exitCode != 0) {
    GiveUpNewsOutputs(gateway, before);
    forgetStatistics();
    return outcome;
  }
  // The outputs are durable, and the file named taken, before it can go.
  if (!MakeNewsOutputsDurable(gateway, false, identity)) {
    gateway.log(0, "rnews: %s is kept", path.c_str());
    forgetStatistics();
    if (outcome.exitCode == 0) outcome.exitCode = 1;
  }
  if (outcome.exitCode == 0 && disposal == NewsFileDisposal::kRemove) (void)RemoveFile(path);
  return outcome;
}

}  // namespace

NewsUnpackResult UnpackNews(Gateway& gateway, const std::string& path, const SystemEntry* sender,
                            NewsFileDisposal disposal) {
  return CommitNewsInput(gateway, disposal, path, [&](std::optional<FileIdentity>& identity) {
    return UnpackNewsDeferred(gateway, path, sender, identity);
  });
}

NewsUnpackResult UnpackArticle(Gateway& gateway, std::string article, const std::string& name,
                               NewsFileDisposal disposal) {
  if (disposal == NewsFileDisposal::kRemove) disposal = NewsFileDisposal::kKeep;
  return CommitNewsInput(gateway, disposal, name, [&](std::optional<FileIdentity>&) {
    NewsUnpackResult outcome;
    const std::int64_t bound = ArticleBound(gateway);
    if (static_cast<std::int64_t>(article.size()) > bound) {
      gateway.log(0, "rnews: article %s is larger than MaxArticleSize (%lld bytes), not routed",
                  name.c_str(), static_cast<long long>(bound));
      outcome.exitCode = 1;
      outcome.unusable = true;
      return outcome;
    }
    ArticleBuffer buffer;
    buffer.length = article.size();
    buffer.text = std::move(article);
    buffer.text.push_back('\n');
    outcome.exitCode = RouteArticle(gateway, buffer) == Outcome::kDone ? 0 : 1;
    return outcome;
  });
}

NewsUnpackResult UnpackNewsFile(Gateway& gateway, const std::string& path) {
  return UnpackNews(gateway, path, nullptr, NewsFileDisposal::kRemove);
}

}  // namespace kelpie
