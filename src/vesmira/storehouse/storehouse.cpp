// The data store: CSV and Parquet tables, and GeoParquet tables, under one data folder.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/values.hpp"
#include "bridge/classes.hpp"
#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"

namespace py = pybind11;
using bridge::fill;
using bridge::text_of;
using bridge::arg;
using bridge::Exact;

namespace {

constexpr const char* module_name = "vesmira.storehouse.storehouse";
constexpr const char* class_name = "Storehouse";
constexpr const char* class_doc =
    "\n"
    "    .. deprecated:: 0.2.0\n"
    "    Deprecated since version 0.2.0 in favor of using the library orbelan.\n"
    "    ";

constexpr const char* default_input_folder = "input";
constexpr const char* default_output_folder = "output";
// Put in by read_table and write_table when the caller names no engine; read_geodataframe does not
// use it.
constexpr const char* default_parquet_engine = "fastparquet";
constexpr const char* ext_parquet = ".parquet";
constexpr const char* ext_csv = ".csv";
// Ends the temporary name, so an unfinished file does not carry the extension .csv or .parquet.
constexpr const char* partial_suffix = ".partial";
constexpr const char* parquet_mark = "PAR1";
constexpr long long parquet_mark_length = 4;

constexpr const char* msg_extension = "File extension \"{}\" not supported. Supported extensions are {}";
constexpr const char* msg_folder = "Can not write \"{}\" because folder \"{}\". Please create it.";
constexpr const char* msg_not_parquet = "\"{}\" is not a valid Parquet file: {}";
constexpr const char* msg_twice = "{}() got multiple values for keyword argument '{}'";
constexpr const char* reason_empty = "it is empty";
constexpr const char* reason_short = "it holds {} bytes, too few for Parquet";
constexpr const char* reason_no_mark =
    "it does not begin and end with the Parquet mark \"PAR1\" (truncated, or another format)";
constexpr const char* line_start_loading = "START loading {}";
constexpr const char* line_done_loading = "DONE loading {}";
constexpr const char* line_start_writing = "START writing {}";
constexpr const char* line_done_writing = "DONE writing {}";

// Names the public method in the InputTypeError raised for an argument of the wrong type.
constexpr const char* caller_read = "Storehouse.read";
constexpr const char* caller_read_geo = "Storehouse.read_geodataframe";
constexpr const char* caller_write = "Storehouse.write";


// The lower-cased extension of `filename`, or the extension error when it is not
// one of `allowed`.
std::string extension_of(py::module_& m, const py::object& filename, const std::vector<const char*>& allowed) {
  // splitext keeps the dot and takes only the last extension, so "Visits.2023.CSV" gives ".csv"
  // and a name without a dot gives an empty text, which is refused.
  py::object parts = m.attr("os").attr("path").attr("splitext")(filename);
  py::object extension = parts[py::int_(1)].attr("lower")();
  py::list printed;
  // Each candidate is added to `printed` before it is compared, so when none fits the error lists
  // all of them.
  for (const char* candidate : allowed) {
    printed.append(candidate);
    if (extension.equal(py::str(candidate))) return candidate;
  }
  // Must not return, as no value follows it for the caller.
  bridge::raise_exception(fill(msg_extension, {text_of(extension), text_of(printed)}));
}

py::object join(py::module_& m, py::handle first, py::handle second) {
  return m.attr("os").attr("path").attr("join")(first, second);
}

// Data folder "/data", folder "input" and file "a.csv" give "/data/input/a.csv". The data folder
// is read from the instance at each call, so a changed attribute takes effect at once.
py::object target_path(py::module_& m, const py::object& self, const py::str& folder, const py::str& filename) {
  return m.attr("os").attr("path").attr("join")(self.attr("data_folder"), folder, filename);
}

// Compares the type itself, so 1, 0, None and NumPy booleans are refused although Python could
// judge their truth.
void require_exact_bool(const py::object& value, const char* caller) {
  if (Py_TYPE(value.ptr()) != &PyBool_Type) throw bridge::InputTypeError(caller);
}

// The reader's or writer's keywords: the target keyword, then the caller's extra
// keywords, with a repeated target keyword refused as the interpreter refuses it.
py::dict call_keywords(const char* callee, const char* target_keyword, const py::object& target,
                       const py::dict& extra) {
  // Without this test the loop below would overwrite `target` with the caller's value, and a write
  // would bypass its partial file.
  if (extra.contains(target_keyword))
    throw py::type_error(fill(msg_twice, {callee, target_keyword}));
  py::dict keywords;
  keywords[target_keyword] = target;
  for (auto item : extra) keywords[item.first] = item.second;
  return keywords;
}

// A value the caller passed stays, even None. `extra` is changed in place, so this must run before
// call_keywords copies it.
void add_default(py::dict& extra, const char* key, py::object value) {
  if (!extra.contains(key)) extra[key] = std::move(value);
}

// A local Parquet file begins and ends with its mark; what does not is refused with
// its path before the reader, whose error would name neither. Folders (datasets) and
// what is not a local file are left to the reader.
void check_parquet_file(py::module_& m, const py::object& path) {
  py::object os_path = m.attr("os").attr("path");
  // isfile is false for a folder, a missing path and a URL, which therefore return here.
  if (!os_path.attr("isfile")(path).cast<bool>()) return;
  const auto size = os_path.attr("getsize")(path).cast<long long>();
  std::string reason;
  // Twelve bytes is the least that holds the opening mark, the four-byte footer length and the
  // closing mark. An 8-byte file is refused here; one of 12 goes on to the comparison of the
  // marks. The size test also keeps the seek below from going before the start of the file.
  if (size < 3 * parquet_mark_length) {
    reason = size == 0 ? reason_empty : fill(reason_short, {std::to_string(size)});
  } else {
    py::object handle = py::module_::import("builtins").attr("open")(path, "rb");
    const std::string head = py::bytes(handle.attr("read")(parquet_mark_length)).cast<std::string>();
    // Whence 2 counts from the end: in a file of 1000 bytes this goes to byte 996. Python allows
    // such a seek only in binary mode.
    handle.attr("seek")(-parquet_mark_length, 2);
    const std::string tail = py::bytes(handle.attr("read")(parquet_mark_length)).cast<std::string>();
    handle.attr("close")();
    if (head != parquet_mark || tail != parquet_mark)
      reason = reason_no_mark;
  }
  // An empty `reason` means that no test failed.
  if (!reason.empty()) throw py::value_error(fill(msg_not_parquet, {text_of(path), reason}));
}

py::object read_table(py::module_& m, py::object self, py::str filename, py::str folder, py::object in_attr,
                py::dict extra) {
  // The argument checks come before the path is built and the start line logged, so a refused call
  // touches no file.
  require_exact_bool(in_attr, caller_read);
  const std::string extension = extension_of(m, filename, {ext_parquet, ext_csv});
  py::object path = target_path(m, self, folder, filename);
  bridge::log_info(module_name, fill(line_start_loading, {text_of(path)}));
  py::object frame;
  if (extension == ext_csv) {
    // CSV gets no default keywords; what the caller passed goes to pandas as it is.
    frame = m.attr("pd").attr("read_csv")(**call_keywords("read_csv", "filepath_or_buffer", path, extra));
  } else {
    add_default(extra, "engine", py::str(default_parquet_engine));
    // Built before the file is looked at, so a repeated `path` keyword is reported ahead of any
    // fault in the file.
    py::dict keywords = call_keywords("read_parquet", "path", path, extra);
    check_parquet_file(m, path);
    frame = m.attr("pd").attr("read_parquet")(**keywords);
  }
  bridge::log_info(module_name, fill(line_done_loading, {text_of(path)}));
  // Reached only after a successful read, so a failed one leaves the earlier `self.df` in place.
  // The attribute and the returned frame are one object: a change made in place through one shows
  // in the other.
  if (bridge::truth(in_attr)) self.attr("df") = frame;
  return frame;
}

py::object read_geodataframe(py::module_& m, py::object self, py::str filename, py::str folder, py::object in_attr,
                             py::dict extra) {
  require_exact_bool(in_attr, caller_read_geo);
  // Called for its error alone; the returned extension is not needed, as .parquet is the only one
  // allowed.
  extension_of(m, filename, {ext_parquet});
  py::object path = target_path(m, self, folder, filename);
  bridge::log_info(module_name, fill(line_start_loading, {text_of(path)}));
  py::dict keywords = call_keywords("read_parquet", "path", path, extra);
  check_parquet_file(m, path);
  // No engine default is added, unlike in read_table: the geopandas reader works through pyarrow
  // and offers no choice of engine.
  py::object frame = m.attr("gpd").attr("read_parquet")(**keywords);
  bridge::log_info(module_name, fill(line_done_loading, {text_of(path)}));
  if (bridge::truth(in_attr)) self.attr("gdf") = frame;
  return frame;
}

// A file name beside `path`, hidden and of this process alone, for the write to go to
// before it replaces `path`.
py::object partial_path(py::module_& m, const py::object& path) {
  // The partial file stays in the target's folder, and so normally on the same file system, where
  // os.replace can rename it in one step.
  py::object os_path = m.attr("os").attr("path");
  py::tuple parts = os_path.attr("split")(path);
  // The process number and eight random hex digits keep simultaneous writes apart: "a.csv" written
  // by process 812 may become ".a.csv.812.9f3c01ab.partial".
  const std::string name = "." + text_of(parts[1]) + "." + text_of(m.attr("os").attr("getpid")()) + "." +
                           text_of(py::module_::import("secrets").attr("token_hex")(4)) + partial_suffix;
  return os_path.attr("join")(parts[0], name);
}

// Runs `writer` on a file beside `path` that replaces `path` only once it is
// written whole (flushed to the disk, with the mode of the file it replaces): a
// write that fails or is interrupted leaves `path` as it was and removes its
// partial file. A write that adds to the file (`append`) starts from a copy of it.
template <class Writer>
void write_in_place_of(py::module_& m, const py::object& path, bool appends, Writer&& writer) {
  py::object os = m.attr("os"), shutil = py::module_::import("shutil");
  py::object partial = partial_path(m, path);
  // Noted before the writer runs: it decides whether there is content to copy for an append and a
  // mode to carry over.
  const bool replaces = os.attr("path").attr("isfile")(path).cast<bool>();
  try {
    // copyfile copies the content alone; the mode follows once the writer is done. An append to a
    // file that does not exist yet starts from nothing.
    if (replaces && appends) shutil.attr("copyfile")(path, partial);
    writer(partial);
    // A writer may also produce a folder, as for a partitioned dataset; the mode and the flush
    // apply to a single file only.
    if (os.attr("path").attr("isfile")(partial).cast<bool>()) {
      if (replaces) shutil.attr("copymode")(path, partial);
      // fsync needs a descriptor, and the writer has closed its own, so the file is opened again.
      // The flush comes before the replace, so that the final name does not move to data that is
      // not yet on the disk.
      py::object descriptor = os.attr("open")(partial, os.attr("O_RDONLY"));
      try {
        os.attr("fsync")(descriptor);
      } catch (py::error_already_set&) {
        // Closes the descriptor on the failing path too, then passes the error to the outer
        // handler, which removes the partial file.
        os.attr("close")(descriptor);
        throw;
      }
      os.attr("close")(descriptor);
    }
    // The one step that changes `path`; readers see the old file until then and the new one
    // afterwards.
    os.attr("replace")(partial, path);
  } catch (...) {
    // Also reached by C++ exceptions, such as the repeated-keyword error that call_keywords throws
    // inside the writer. A folder needs rmtree, a file or link remove; if the writer failed before
    // creating anything, neither runs.
    try {
      if (os.attr("path").attr("isdir")(partial).cast<bool>())
        shutil.attr("rmtree")(partial, py::arg("ignore_errors") = true);
      else if (os.attr("path").attr("lexists")(partial).cast<bool>())
        os.attr("remove")(partial);
    } catch (py::error_already_set&) {
      // The write's own error is the one to report.
    }
    // Rethrows the error that led here, not one from the clean-up.
    throw;
  }
}

void write_table(py::module_& m, py::object self, py::object data, py::str filename, py::str folder, py::dict extra) {
  // Compares the exact type, so a subclass such as GeoDataFrame is refused as well.
  if (py::type::handle_of(data).ptr() != m.attr("pd").attr("DataFrame").ptr())
    throw bridge::InputTypeError(caller_write);
  const std::string extension = extension_of(m, filename, {ext_parquet, ext_csv});
  // The folder must already exist. Testing it here gives an error that names the folder, before
  // any partial file is made.
  py::object target_folder = join(m, self.attr("data_folder"), folder);
  if (!m.attr("os").attr("path").attr("isdir")(target_folder).cast<bool>())
    bridge::raise_exception(fill(msg_folder, {text_of(filename), text_of(target_folder)}));
  py::object path = target_path(m, self, folder, filename);
  bridge::log_info(module_name, fill(line_start_writing, {text_of(path)}));
  if (extension == ext_csv) {
    // Leaves the row index out of the CSV unless the caller asks for it; pandas would write it by
    // default.
    add_default(extra, "index", py::bool_(false));
    // Looks for the letter in the mode text: "a" and "at" append, "w" or no mode starts an empty
    // file. Without the copy made for an append, the replace would drop the earlier rows.
    const bool appends = extra.contains("mode") && text_of(extra["mode"]).find('a') != std::string::npos;
    write_in_place_of(m, path, appends, [&](const py::object& partial) {
      // The writer gets the partial path, never `path` itself. The lambda captures by reference,
      // which holds because write_in_place_of runs it before returning.
      data.attr("to_csv")(**call_keywords("to_csv", "path_or_buf", partial, extra));
    });
  } else {
    add_default(extra, "engine", py::str(default_parquet_engine));
    // `append` is a keyword of the fastparquet writer, which adds to an existing file and so needs
    // the copy.
    const bool appends = extra.contains("append") && bridge::truth(extra["append"]);
    write_in_place_of(m, path, appends, [&](const py::object& partial) {
      data.attr("to_parquet")(**call_keywords("to_parquet", "path", partial, extra));
    });
  }
  // Logged only after the replace has succeeded, so this line means that the file is in place.
  bridge::log_info(module_name, fill(line_done_writing, {text_of(path)}));
}

// Shared by the three guarded methods to collect the keywords they do not declare, which arrive in
// the functions above as `extra`.
bridge::Param extra_keywords() {
  bridge::Param param = bridge::var_kwargs("kwargs");
  param.annotation = "Any";
  return param;
}

}  // namespace

PYBIND11_MODULE(storehouse, m) {
  // The functions above look up `os`, `pd` and `gpd` on the module at each call, so these
  // attributes must be set under these names before a method runs.
  m.attr("os") = py::module_::import("os");
  m.attr("Any") = py::module_::import("typing").attr("Any");
  m.attr("gpd") = py::module_::import("geopandas");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("Self") = py::module_::import("typing_extensions").attr("Self");
  bridge::import_names(m, "vesmira.utility.exceptions", {"InputTypeError"});
  bridge::import_names(m, "vesmira.utility.resources", {"logger", "log_exception"});


  bridge::ClassBuilder cls(m, class_name);
  cls.doc(class_doc);
  // Only stores the folder; whether it exists shows at the first read or write.
  cls.method({.name = "__init__", .doc = "Binds the store to the data folder `data_folder`.",
              .params = {arg("self"), arg("data_folder", "str", Exact::text)}},
             [](py::object self, py::str data_folder) { self.attr("data_folder") = data_folder; });
  // The parameters are declared in the order in which read_table takes them after the module; a
  // change to one list needs the same change in the other.
  cls.guarded_method({.name = "read",
                      .doc = "Reads the CSV or Parquet file `filename` of `folder` (default \"input\") under the data "
                             "folder into a DataFrame, kept as `self.df` too when `in_attr`.\n\nExtra keyword arguments go "
                             "to the pandas reader. An extension other than .csv or .parquet raises InputTypeError. "
                             "Guarded: a failure is logged and ends the process with exit status 1.",
                      .params = {arg("self"), arg("filename", "str", Exact::text),
                                 arg("folder", py::str(default_input_folder), "str", Exact::text),
                                 arg("in_attr", py::bool_(false), "bool"), extra_keywords()},
                      .returns = "pd.DataFrame"},
                     read_table);
  cls.guarded_method({.name = "read_geodataframe",
                      .doc = "Reads the GeoParquet file `filename` of `folder` (default \"input\") under the data folder "
                             "into a GeoDataFrame, kept as `self.gdf` too when `in_attr`.\n\nExtra keyword arguments go to "
                             "the geopandas reader. Guarded: a failure is logged and ends the process with exit status 1.",
                      .params = {arg("self"), arg("filename", "str", Exact::text),
                                 arg("folder", py::str(default_input_folder), "str", Exact::text),
                                 arg("in_attr", py::bool_(false), "bool"), extra_keywords()},
                      .returns = "gpd.GeoDataFrame"},
                     read_geodataframe);
  // The default folder differs from that of `read`: a table written with the defaults lands in
  // "output" and is read back only with `folder="output"`.
  cls.guarded_method({.name = "write",
                      .doc = "Writes `data` as the CSV or Parquet file `filename` of `folder` (default \"output\") under "
                             "the data folder.\n\nExtra keyword arguments go to the pandas writer. An extension other than "
                             ".csv or .parquet raises InputTypeError. Guarded: a failure is logged and ends the process "
                             "with exit status 1.",
                      .params = {arg("self"), arg("data", "pd.DataFrame"), arg("filename", "str", Exact::text),
                                 arg("folder", py::str(default_output_folder), "str", Exact::text),
                                 extra_keywords()},
                      .returns = "None"},
                     write_table);
  // Comes last, since the class is built from the methods declared on the builder before it.
  m.attr(class_name) = cls.build();
}
