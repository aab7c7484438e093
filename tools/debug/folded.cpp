/*
 * Keeps the call paths as a tree in one array: a path holds its last function's row and the index
 * of its caller's path. A hash table over that pair finds a known path again, so a call costs a
 * short chain walk. paths_reset must run before the first lookup.
 */
#include "tools/debug/folded.h"

#include <cstring>

#include "core/io.h"
#include "tools/debug/functions.h"

namespace {

constexpr int BUCKETS = 2 * PATH_LIMIT;  // a power of two, under half full
constexpr int NO_PATH = -1;

struct Path {
  int caller;  // NO_PATH for the top level
  int row;     // functions.h; TOP_LEVEL for the top level
  Word steps;
  int next;  // the next path in its bucket
};

Path paths[PATH_LIMIT];
int path_count = 1;
int buckets[BUCKETS];  // the first path of each, NO_PATH when empty
int rows_of_path[PATH_LIMIT];

int bucket_of(int caller, int row) {
  const auto key = static_cast<unsigned>(caller) * 2654435761u ^ static_cast<unsigned>(row);
  return static_cast<int>((key ^ (key >> 15)) & (BUCKETS - 1));
}

}  // namespace

void paths_reset() {
  // Bytes of 0xFF make each int -1, which is NO_PATH; zeroed buckets would point to TOP_PATH
  // instead.
  std::memset(buckets, 0xFF, sizeof buckets);
  paths[TOP_PATH] = {NO_PATH, TOP_LEVEL, 0, NO_PATH};
  path_count = 1;
}

int path_of_call(int caller_path, int row) {
  // Only a direct recursion folds: a calling b calling a still gives a;b;a.
  if (paths[caller_path].row == row) return caller_path;  // a recursion
  const int b = bucket_of(caller_path, row);
  for (int p = buckets[b]; p != NO_PATH; p = paths[p].next) {
    if (paths[p].caller == caller_path && paths[p].row == row) return p;
  }
  if (path_count == PATH_LIMIT) return caller_path;
  paths[path_count] = {caller_path, row, 0, buckets[b]};
  buckets[b] = path_count;
  return path_count++;
}

void count_path_step(int path, Word steps) { paths[path].steps += steps; }

bool write_folded(int fd) {
  out_flush();
  out_begin_file(fd);
  char label[LABEL_SIZE];
  for (int p = 0; p < path_count; ++p) {
    if (paths[p].steps == 0) continue;
    int n = 0;
    // Collects rows from the innermost out, so they are written in reverse. TOP_PATH is left out
    // unless it is the path itself.
    for (int q = p; q != NO_PATH && (q != TOP_PATH || p == TOP_PATH); q = paths[q].caller) {
      rows_of_path[n++] = paths[q].row;
    }
    for (int i = n - 1; i >= 0; --i) {
      row_label(rows_of_path[i], label, sizeof label);
      out_text(label);
      if (i > 0) out_char(';');
    }
    out_char(' ');
    out_int(paths[p].steps);
    out_char('\n');
  }
  return out_end_file();
}
