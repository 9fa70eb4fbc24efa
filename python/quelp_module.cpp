// _quelp: the engine's runs for the quelp Python package, each on codec
// states of its own. Every call releases the GIL while the engine runs, and
// each stream object holds a lock of its own, taken with the GIL released,
// so that threads sharing one object wait for each other and never for the
// GIL. Failures come back as result codes (the library's numbers); the
// package (quelp/__init__.py) turns them into its exceptions.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "decode/decoder.h"
#include "decode/stream_decoder.h"
#include "encode/encoder.h"
#include "encode/stream_encoder.h"
#include "walk/form_guess.h"
#include "run/memory.h"
#include "quelp_1.h"
#include "rescue/repair.h"
#include "walk/walk.h"

namespace py = pybind11;

namespace {

// A read-only view of a bytes-like object, held while the GIL is released
// (the buffer protocol keeps the object's memory in place). Asked for as
// plain bytes, as zlib asks: a buffer that is not contiguous (a strided or
// reversed view) raises BufferError; a contiguous one of any shape or item
// type is read as its bytes in memory order.
struct View {
  explicit View(const py::buffer& b) {
    if (PyObject_GetBuffer(b.ptr(), &buffer, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~View() { PyBuffer_Release(&buffer); }  // with the GIL held again
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(buffer.buf); }
  size_t size() const { return static_cast<size_t>(buffer.len); }
  Py_buffer buffer{};
};

py::bytes to_bytes(const std::vector<uint8_t>& v) {
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

// A bytes object of `size` bytes to write into with the GIL released (no
// copy of the result is made while the GIL is held), cut to what was
// written afterwards.
struct Output {
  explicit Output(size_t size) : object(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size))) {
    if (object == nullptr) throw py::error_already_set();
  }
  ~Output() { Py_XDECREF(object); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  uint8_t* data() { return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(object)); }
  py::bytes take(size_t size) {
    if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(size)) != 0) {
      object = nullptr;
      throw py::error_already_set();
    }
    PyObject* o = object;
    object = nullptr;
    return py::reinterpret_steal<py::bytes>(o);
  }
  PyObject* object;
};

// (result, stream)
std::tuple<int, py::bytes> compress(const py::buffer& data, bool crc) {
  const View in(data);
  const uint64_t bound = quelp_memory::encode_bound(in.size());
  if (bound == 0) return {quelp_memory::input_too_large, py::bytes()};
  Output out(static_cast<size_t>(bound));
  size_t written = 0;
  int result = 0;
  {
    const py::gil_scoped_release unlocked;
    result = quelp_memory::encode(crc ? 1 : 0, in.data(), in.size(), out.data(), static_cast<size_t>(bound), &written);
  }
  return {result, out.take(written)};
}

// (result, announced size)
std::tuple<int, uint32_t> stream_size(const py::buffer& data, bool crc) {
  const View in(data);
  uint32_t size = 0;
  const int result = quelp_memory::stream_size(crc ? 1 : 0, in.data(), in.size(), &size);
  return {result, size};
}


// (outcome, break byte, candidates as (byte, pattern, level, in_word), the
// index of the one repaired or -1): the rescue of one flipped bit or one
// changed byte.
std::tuple<std::string, uint64_t, py::list, long> repair(const py::buffer& data, double seconds) {
  const View in(data);
  quelp_repair::Rescue found;
  {
    const py::gil_scoped_release unlocked;
    quelp_repair::Limits limits;
    limits.seconds = seconds;
    found = quelp_repair::rescue_one_change(in.data(), in.size(), limits);
  }
  using O = quelp_repair::Rescue::Outcome;
  const char* outcome = found.outcome == O::intact        ? "intact"
                        : found.outcome == O::repaired    ? "repaired"
                        : found.outcome == O::several     ? "several"
                        : found.outcome == O::out_of_time ? "out_of_time"
                        : found.outcome == O::not_crc_form ? "not_crc_form"
                                                           : "none";
  py::list candidates;
  long repaired = -1;
  for (size_t k = 0; k < found.candidates.size(); ++k) {
    const auto& c = found.candidates[k];
    candidates.append(py::make_tuple(c.change.byte, c.change.pattern, c.level, c.in_word));
    if (found.outcome == O::repaired && c.level == 3) repaired = static_cast<long>(k);
  }
  return {outcome, found.break_byte, candidates, repaired};
}


// (form or -1, how sure, why)
std::tuple<int, std::string, std::string> guess_form(const py::buffer& data) {
  const View in(data);
  quelp_form::Choice choice;
  {
    const py::gil_scoped_release unlocked;
    choice = quelp_form::choose_for_stream(in.data(), in.size());
  }
  return {choice.form, quelp_form::sure_text(choice.sure), choice.why};
}

// One chunk through a streaming coder (StreamDecoder or StreamEncoder),
// under its lock with the GIL released: (result, bytes taken, bytes out).
// A failure's result comes once the bytes before it are out.
template <class Coder>
std::tuple<int, size_t, py::bytes> run_chunk(Coder& coder, std::mutex& lock, const py::buffer& data, size_t room,
                                             bool last) {
  const View in(data);
  std::vector<uint8_t> out;
  int result = quelp_memory::ok;
  size_t taken = 0;
  {
    const py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> guard(lock);
    out.resize(room);
    size_t made = 0;
    try {
      result = quelp_memory::result_of(coder.run(in.data(), in.size(), taken, out.data(), out.size(), made, last));
    } catch (const EngineFailure& failure) {
      result = quelp_memory::result_of(failure);
    } catch (const quelp_engine::StreamEncoder::WrongSize&) {
      result = quelp_memory::wrong_size;
    }
    out.resize(made);
  }
  return {result, taken, to_bytes(out)};
}

// The streaming decoder of one stream, and its lock.
class Decoder {
 public:
  explicit Decoder(bool crc) { decoder_.start(crc ? 1 : 0); }
  void reset(bool crc) {
    const py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> guard(lock_);
    decoder_.start(crc ? 1 : 0);
  }
  // Takes what it can of `data` and gives at most `room` bytes.
  std::tuple<int, size_t, py::bytes> run(const py::buffer& data, size_t room, bool last) {
    return run_chunk(decoder_, lock_, data, room, last);
  }
  bool header_known() const { return decoder_.header_known(); }
  uint32_t announced_size() const { return decoder_.announced_size(); }

 private:
  quelp_engine::StreamDecoder decoder_;
  std::mutex lock_;
};

// The streaming encoder of one input of a known size, and its lock.
class Encoder {
 public:
  Encoder(uint64_t size, bool crc) {
    if (size > 0xFFFFFFFFu) throw py::value_error("the input must be below 4 GiB");
    encoder_.start(crc ? 1 : 0, static_cast<uint32_t>(size));
  }
  // Takes what it can of `data` and gives at most `room` stream bytes.
  std::tuple<int, size_t, py::bytes> run(const py::buffer& data, size_t room, bool last) {
    return run_chunk(encoder_, lock_, data, room, last);
  }
  uint16_t crc() const { return encoder_.crc(); }

 private:
  quelp_engine::StreamEncoder encoder_;
  std::mutex lock_;
};

// ---- The walk over a file's streams --------------------------------------

// A verdict as the package reads it: (ending, result, streams, text).
std::tuple<std::string, int, uint64_t, std::string> verdict_of(const quelp_walk::Verdict& v) {
  return {quelp_walk::ending_name(v.ending), quelp_memory::result_of(v), v.streams, quelp_walk::describe(v)};
}

quelp_walk::Options walk_options(int form, int64_t length, bool rereadable) {
  quelp_walk::Options o;
  o.form = form;
  if (length >= 0) o.length = static_cast<uint64_t>(length);
  o.rereadable = rereadable;
  return o;
}

// The streams of a whole buffer: (verdict, the data out, up to a failure).
std::tuple<std::tuple<std::string, int, uint64_t, std::string>, py::bytes> walk(const py::buffer& data, int form) {
  const View in(data);
  std::vector<uint8_t> out;
  quelp_walk::Verdict v;
  {
    const py::gil_scoped_release unlocked;
    v = quelp_walk::walk_memory(in.data(), in.size(), walk_options(form, -1, false), &out);
  }
  return {verdict_of(v), to_bytes(out)};
}

// The walk fed in chunks, and its lock.
class Walker {
 public:
  Walker(int form, int64_t length, bool rereadable) {
    walk_.start(walk_options(form, length, rereadable));
  }
  // (the library's result: NEEDS_INPUT, OUTPUT_FULL, or OK once done; bytes
  // taken; bytes out)
  std::tuple<int, size_t, py::bytes> run(const py::buffer& data, size_t room, bool last) {
    const View in(data);
    std::vector<uint8_t> out;
    size_t taken = 0;
    quelp_walk::Walk::Progress progress;
    {
      const py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> guard(lock_);
      out.resize(room);
      size_t made = 0;
      progress = walk_.run(in.data(), in.size(), taken, out.data(), out.size(), made, last);
      out.resize(made);
    }
    return {quelp_memory::result_of(progress), taken, to_bytes(out)};
  }
  std::tuple<std::string, int, uint64_t, std::string> verdict() const { return verdict_of(walk_.verdict()); }

 private:
  quelp_walk::Walk walk_;
  std::mutex lock_;
};

}  // namespace

// A stream object's engine state cannot be pickled or copied: the standard
// modules' objects refuse the same way.
template <class Class>
void refuse_pickling(Class& c, const char* name) {
  const std::string message = std::string("cannot pickle '") + name + "' object";
  c.def("__reduce_ex__", [message](const py::object&, int) -> py::object { throw py::type_error(message); });
  c.def("__reduce__", [message](const py::object&) -> py::object { throw py::type_error(message); });
}

PYBIND11_MODULE(_quelp, m) {
  m.doc() = "The quelp engine for the quelp package: use the package, not this module.";
  m.def("compress", &compress, py::arg("data"), py::arg("crc"));
  m.def("stream_size", &stream_size, py::arg("data"), py::arg("crc"));
  // The decoder's own rule: the size a header announces fits `length`
  // bytes of stream (the header's first bytes in `head`).
  m.def(
      "size_fits",
      [](const py::bytes& head, uint64_t length, bool crc) {
        const std::string h = head;
        const size_t header = crc ? 6 : 4;
        if (h.size() < header || length < header) return false;
        const uint32_t announced = size_field(reinterpret_cast<const uint8_t*>(h.data()) + header - 4);
        return !quelp_engine::size_is_implausible(length, announced, crc);
      },
      py::arg("head"), py::arg("length"), py::arg("crc"));
  m.def("guess_form", &guess_form, py::arg("data"));
  m.def("repair", &repair, py::arg("data"), py::arg("seconds"));
  m.attr("VERSION") = QUELP_1_VERSION;
  m.def("result_text", &quelp_memory::result_text, py::arg("result"));
  m.attr("MAX_EXPANSION") = quelp_engine::MAX_BYTES_PER_CODE_BYTE;
  // The engine's results by name: the package takes its numbers from here.
  py::dict results;
  for (int number = 0; number < 64; ++number) {
    std::string name = quelp_memory::result_name(number);
    if (name.empty()) continue;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    results[py::str(name)] = number;
  }
  m.attr("RESULTS") = results;
  py::class_<Decoder> decoder(m, "Decoder");
  refuse_pickling(decoder, "Decoder");
  decoder.def(py::init<bool>(), py::arg("crc"))
      .def("reset", &Decoder::reset, py::arg("crc"))
      .def("run", &Decoder::run, py::arg("data"), py::arg("room"), py::arg("last"))
      .def_property_readonly("header_known", &Decoder::header_known)
      .def_property_readonly("announced_size", &Decoder::announced_size);
  m.def("walk", &walk, py::arg("data"), py::arg("form"));
  py::class_<Walker> walker(m, "Walker");
  refuse_pickling(walker, "Walker");
  walker
      .def(py::init<int, int64_t, bool>(), py::arg("form"), py::arg("length"), py::arg("rereadable") = false)
      .def("run", &Walker::run, py::arg("data"), py::arg("room"), py::arg("last"))
      .def_property_readonly("verdict", &Walker::verdict);
  py::class_<Encoder> encoder(m, "Encoder");
  refuse_pickling(encoder, "Encoder");
  encoder.def(py::init<uint64_t, bool>(), py::arg("size"), py::arg("crc"))
      .def("run", &Encoder::run, py::arg("data"), py::arg("room"), py::arg("last"))
      .def_property_readonly("crc", &Encoder::crc);
}
