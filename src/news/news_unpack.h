// Unpacking news files: a single article, a plain rnews batch or a
// compressed batch, each article handed to RouteArticle.
//
// News file kinds, by the first bytes of the file:
//
//   any first byte but "#"          one article, the whole file
//   "#! rnews N" LF, N bytes, ...   plain batch: each entry a header line
//                                   and exactly N bytes of article; the
//                                   header is read like "#! rnews %ld \n" of
//                                   formatted input (white space may stand
//                                   between "#!" and "rnews", all white space
//                                   after N is skipped)
//   "#! cunbatch" LF, data          compress (.Z) data of a plain batch
//   "#! gunbatch" / "#! zunbatch"   gzip (.gz) data of a plain batch
//
// The word after "#!" is read with a bound of 15 characters and compared
// exactly. A compressed batch is copied without its 12-byte header line
// (and the blanks and line ends after it) into Tempdir as comp{seq}.Z or
// comp{seq}.gz and decompressed by the sending neighbour's NewsBatch program
// (its arguments, then the copy's name), which must leave the copy's name
// without its suffix.
//
// A file is done when everything in it was routed; it is kept (and the
// result is not done) when it cannot be opened, cannot be decompressed, holds
// no known batch word after "#!", or one of its articles was not taken by
// every stage it went to. A batch entry whose length is negative, too large
// or longer than the rest of the file ends the batch there (a level 0 log
// line); the entries before it are routed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "platform/deferred_sync.h"
#include "platform/spawn.h"
#include "platform/undo_journal.h"

namespace kelpie {

struct Gateway;
struct ArticleBuffer;
struct SystemEntry;

/// What becomes of a news file whose articles were all routed.
enum class NewsFileDisposal {
  kRemove,  // removed (BAG files, article files made from echomail)
  kKeep,    // left to the caller (a job removes the data file it brought)
  kInUnit,  // left to the caller, whose unit of work commits the outputs
            // (or gives them up when the result is not done)
};

/// How unpacking a news file ended.
struct NewsUnpackResult {
  /// The exit status a run reports for the file: 0 when done; otherwise 1,
  /// 2 (the compressed copy could not be made) or the decompressor's exit
  /// status (kNotStarted when it could not be started).
  ExitStatus exitCode = 0;
  /// The file can never be unpacked as it is (no known batch word): trying
  /// it again is of no use.
  bool unusable = false;

  /// kDone when done, kSetAside when the file can never be unpacked as it
  /// is, else kTryAgainLater (the file is kept and routed again).
  Outcome outcome() const {
    if (exitCode == 0) return Outcome::kDone;
    return unusable ? Outcome::kSetAside : Outcome::kTryAgainLater;
  }
};

/// Unpacks and routes the news file at `path`; removes it when done and the
/// disposal says so. `sender` is the neighbour the file came from, whose
/// decompressor unpacks a compressed batch (null: a BAG file, or an article
/// made from echomail; a compressed batch is then kept). The batches and echomail packets its
/// articles go to are written in deferred mode and made durable together (MakeNewsOutputsDurable)
/// before the file is removed or the result given; when that fails the result is not done.
NewsUnpackResult UnpackNews(Gateway& gateway, const std::string& path, const SystemEntry* sender,
                            NewsFileDisposal disposal);
/// Makes the outputs written in deferred mode durable (and closes them when
/// `close`; the end of a run does that before its end sequence). When that
/// fails: logged at level 0, the Message-IDs recorded since the last time
/// are forgotten again (their inputs are kept and routed once more), false.
/// With `taken`, the journal names that input as taken (its articles are
/// all out).
bool MakeNewsOutputsDurable(Gateway& gateway, bool close,
                            const std::optional<FileIdentity>& taken = std::nullopt);
/// Gives up what was written for the current input since the last time the
/// outputs were made durable (the input is kept and comes again): every
/// file is put back, and its recorded Message-IDs are forgotten.
void GiveUpNewsOutputs(Gateway& gateway, const UnitMark& from = {});
/// Routes one article kept in memory (its bytes, without the line feed a
/// news file's reader adds) as UnpackNews routes a news file of one
/// article; `name` names it in log lines. An article over MaxArticleSize is
/// not routed (exit code 1, unusable). kRemove is taken as kKeep: there is
/// no file.
NewsUnpackResult UnpackArticle(Gateway& gateway, std::string article, const std::string& name,
                               NewsFileDisposal disposal);
/// UnpackNews with removal and no sender (the file is removed when done).
NewsUnpackResult UnpackNewsFile(Gateway& gateway, const std::string& path);

enum class CompressionKind { kCompress, kGzip };

/// What a news file holds, by its first bytes: an article (no "#" first),
/// a compressed batch ("cunbatch"; "gunbatch" or "zunbatch" after "#!"),
/// or else a plain batch.
enum class NewsFileKind { kArticle, kBatch, kCompress, kGzip };
/// The kind of the open file (read from its start).
NewsFileKind ReadNewsFileKind(std::FILE* file);

/// How the walk of a plain batch ended.
enum class BatchEnd {
  kEnd,        // no entry header where the next entry would begin
  kBadLength,  // a length that is negative, too large to hold, or longer than the rest
  kShortRead,  // fewer bytes than the length could be read
};
/// A batch entry over the article bound, skipped.
struct DroppedEntry {
  std::int64_t offset = 0;  // where its article begins
  long long length = 0;
};
struct BatchWalk {
  int entries = 0;                    // whole entries handed over
  bool anyEntry = false;              // the file began with an entry header
  std::vector<DroppedEntry> dropped;  // entries longer than the bound, skipped
  BatchEnd end = BatchEnd::kEnd;
  std::string endText;         // why the batch ended early, for the log
  std::int64_t endOffset = 0;  // where the walk stopped
};
/// Walks the entries of the plain batch from the start of the open file
/// (of `size` bytes; -1: the file's size) and hands each whole article to
/// `take`. An entry longer than `longestArticle` bytes is skipped (read
/// past, never kept) and named in `dropped`.
BatchWalk WalkNewsBatch(std::FILE* file, const std::string& path,
                        const std::function<void(ArticleBuffer&)>& take, std::int64_t size = -1,
                        std::int64_t longestArticle = -1);
/// Decompresses the open compressed batch with the sender's program and
/// routes the plain batch it holds. Nothing of it is left in Tempdir
/// afterwards. The decompressor may write at most MaxBatchSize bytes (its
/// file size limit). The result is unusable when the batch can never be
/// unpacked as it is (an empty payload, output over MaxBatchSize, or output
/// that is neither an article nor a batch); `decompressorFailed` (when
/// given) tells that the decompressor was missing or failed. A decompressed
/// file that is one article (no "#" first) is routed as one.
NewsUnpackResult UnpackCompressedBatch(Gateway& gateway, std::FILE* file, CompressionKind kind,
                                       const SystemEntry* sender,
                                       bool* decompressorFailed = nullptr);

}  // namespace kelpie
