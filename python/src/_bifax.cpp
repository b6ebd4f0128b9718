// SPDX-License-Identifier: MIT
/*
 * _bifax.cpp - the extension module under the bifax package: encoding from
 * NumPy arrays or packed rows, whole-stream and piecewise decoding into
 * NumPy arrays, and the library's version and result texts.  The Python
 * layer (bifax/__init__.py) checks arguments and turns failure codes into
 * BifaxError.
 *
 * All codec work, packing and unpacking runs with the GIL released and
 * touches no Python object: inputs are raw pointers into buffers whose
 * owners are held by the caller's frame, outputs are plain C++ memory
 * handed to NumPy afterwards.  Decoded rows collect in a buffer that grows
 * with the rows actually delivered, never with the height a stream
 * announces.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bifax/bifax.h"
#include "bifax/bifax_scan.h"
#include "bifax/bifax_session.h"

namespace py = pybind11;

namespace {

uint64_t row_bytes_of(uint64_t width) { return width / 8 + (width % 8 != 0 ? 1 : 0); }

/* A read-only view of any C-contiguous buffer as bytes. */
struct ByteView {
    const uint8_t *data;
    size_t length;
    py::buffer_info info; /* holds the exporter's buffer while the view lives */
};

ByteView byte_view(const py::buffer &buffer)
{
    py::buffer_info info = buffer.request();
    ssize_t expected = info.itemsize;
    for (ssize_t i = info.ndim - 1; i >= 0; i--) {
        if (info.shape[i] > 1 && info.strides[i] != expected)
            throw py::type_error("the data must be a C-contiguous buffer");
        expected *= info.shape[i];
    }
    const size_t length = static_cast<size_t>(info.size) * static_cast<size_t>(info.itemsize);
    const uint8_t *data = static_cast<const uint8_t *>(info.ptr);
    return ByteView{data, length, std::move(info)};
}

/* ---- decoding ------------------------------------------------------------ */

/* Owns a session's memory: the line buffer, and the rows delivered since
 * they were last taken (or only counts them).  Used without the GIL. */
class RowStore : public bifax::SessionSink {
public:
    explicit RowStore(bool keep_rows) : keep_rows_(keep_rows) {}

    uint8_t *line_buffer(uint32_t bytes) override
    {
        try {
            line_buffer_.resize(bytes);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        return line_buffer_.data();
    }

    bool row(const uint8_t *row, uint32_t row_bytes) override
    {
        if (!keep_rows_)
            return true;
        try {
            pending_.insert(pending_.end(), row, row + row_bytes);
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    /* The rows delivered since the last call, packed. */
    std::vector<uint8_t> take_rows()
    {
        std::vector<uint8_t> rows;
        rows.swap(pending_);
        return rows;
    }

private:
    const bool keep_rows_;
    std::vector<uint8_t> line_buffer_;
    std::vector<uint8_t> pending_;
};

/* A session with its memory.  Rows not kept take no memory: for them the
 * pixel limit only bounds the work, and an announced height is not refused. */
class Session {
public:
    Session(uint64_t max_width, uint64_t max_pixels, bool keep_rows)
        : store_(keep_rows), session_(store_, max_width, max_pixels, keep_rows)
    {
    }
    bifax::Session &operator*() { return session_; }
    bifax::Session *operator->() { return &session_; }
    const bifax::Session *operator->() const { return &session_; }
    std::vector<uint8_t> take_rows() { return store_.take_rows(); }
    uint32_t width() const { return session_.width(); }

private:
    RowStore store_;
    bifax::Session session_;
};

/* Eight bools per byte value, most significant bit first. */
struct UnpackTable {
    uint8_t bits[256][8];
    UnpackTable()
    {
        for (int v = 0; v < 256; v++)
            for (int i = 0; i < 8; i++)
                bits[v][i] = static_cast<uint8_t>((v >> (7 - i)) & 1);
    }
};

void unpack_rows(const uint8_t *packed, size_t rows, uint32_t width, uint8_t *out)
{
    static const UnpackTable table;
    const size_t row_bytes = row_bytes_of(width);
    const size_t whole = width / 8;
    for (size_t y = 0; y < rows; y++) {
        const uint8_t *in = packed + y * row_bytes;
        uint8_t *o = out + y * static_cast<size_t>(width);
        for (size_t i = 0; i < whole; i++)
            memcpy(o + 8 * i, table.bits[in[i]], 8);
        if (width % 8 != 0)
            memcpy(o + 8 * whole, table.bits[in[whole]], width % 8);
    }
}

/* The rows as a NumPy array: (rows, ceil(width/8)) uint8 taking over the
 * packed buffer, or (rows, width) bool.  (0, 0) before the header. */
py::array rows_array(std::vector<uint8_t> &&packed, uint32_t width, bool packed_form)
{
    const size_t row_bytes = row_bytes_of(width);
    const size_t rows = row_bytes == 0 ? 0 : packed.size() / row_bytes;
    if (packed_form) {
        auto *owner = new std::vector<uint8_t>(std::move(packed));
        py::capsule free_owner(owner, [](void *p) { delete static_cast<std::vector<uint8_t> *>(p); });
        return py::array_t<uint8_t>({rows, row_bytes}, owner->data(), free_owner);
    }
    py::array_t<bool> out({rows, static_cast<size_t>(width)});
    uint8_t *dest = reinterpret_cast<uint8_t *>(out.mutable_data());
    {
        py::gil_scoped_release release;
        unpack_rows(packed.data(), rows, width, dest);
    }
    return std::move(out);
}

/* The piecewise decoder behind bifax.Decoder.  One call at a time: the GIL
 * is released inside, so a second thread is refused rather than let in. */
class StreamDecoder {
public:
    StreamDecoder(uint64_t max_width, uint64_t max_pixels, bool packed)
        : session_(max_width, max_pixels, true), packed_(packed)
    {
    }

    py::array feed(const py::buffer &data)
    {
        ByteView view = byte_view(data);
        std::unique_lock<std::mutex> lock = enter();
        {
            py::gil_scoped_release release;
            session_->feed(view.data, view.length);
        }
        return take();
    }

    py::array finish()
    {
        std::unique_lock<std::mutex> lock = enter();
        {
            py::gil_scoped_release release;
            session_->finish();
        }
        return take();
    }

    const Session &session() const { return session_; }

private:
    std::unique_lock<std::mutex> enter()
    {
        std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
        if (!lock.owns_lock())
            throw std::runtime_error("this Decoder is in use by another thread");
        return lock;
    }

    py::array take() { return rows_array(session_.take_rows(), session_.width(), packed_); }

    Session session_;
    const bool packed_;
    std::mutex busy_;
};

/* decode(): the whole stream in one go; (image, result, consumed, rows). */
py::tuple decode_all(const py::buffer &data, uint64_t max_width, uint64_t max_pixels, bool packed)
{
    ByteView view = byte_view(data);
    Session session(max_width, max_pixels, true);
    {
        py::gil_scoped_release release;
        session->feed(view.data, view.length);
        session->finish();
    }
    std::vector<uint8_t> rows = session.take_rows();
    /* A NEWLEN may lower the height below the rows already delivered: the
     * image ends at that height, as the library's own decode makes it. */
    if (session->result() == BIFAX_OK && session->rows() > session->height())
        rows.resize(static_cast<size_t>(session->height()) * row_bytes_of(session.width()));
    py::array image = rows_array(std::move(rows), session.width(), packed);
    return py::make_tuple(image, session->result(), session->consumed(), session->rows());
}

/* What the decoder makes of a header alone.  Given no line buffer it runs
 * every header check before the width's against the buffer, so
 * BIFAX_NO_MEMORY means that it takes the header; nothing is allocated. */
int header_result(const py::buffer &data)
{
    ByteView view = byte_view(data);
    if (view.length != BIFAX_BIH_LEN)
        throw py::value_error("a header is 20 bytes");
    bifax_decoder_state state;
    bifax_decoder_init(&state, nullptr, 0, nullptr, nullptr); /* no row is ever decoded */
    uint32_t used = 0;
    return bifax_decode(&state, view.data, BIFAX_BIH_LEN, &used);
}

/* The C decoder alone, rows only counted: the in-process reference for the
 * binding's overhead.  Returns (result, rows). */
py::tuple decode_discard(const py::buffer &data)
{
    ByteView view = byte_view(data);
    Session session(8192, 0, false);
    {
        py::gil_scoped_release release;
        session->feed(view.data, view.length);
        session->finish();
    }
    return py::make_tuple(session->result(), session->rows());
}

/* ---- stream report --------------------------------------------------------- */

/* Collects what the scanner finds, as plain data: Python objects are made
 * once the GIL is back. */
class MarkerList : public bifax::ScanSink {
public:
    struct Marker {
        uint64_t offset;
        uint8_t code;
        uint32_t value; /* NEWLEN height, ATMOVE row */
        int tx;
        uint8_t ty;
        std::string payload; /* COMMENT */
    };

    void header(const uint8_t *bih) override { header_.assign(reinterpret_cast<const char *>(bih), BIFAX_BIH_LEN); }
    void coded(uint64_t bytes) override { coded_ += bytes; }
    void marker(uint64_t offset, uint8_t code) override { add(Marker{offset, code, 0, 0, 0, std::string()}); }
    void newlen(uint64_t offset, uint32_t height) override
    {
        add(Marker{offset, BIFAX_NEWLEN, height, 0, 0, std::string()});
    }
    void atmove(uint64_t offset, uint32_t row, int tx, uint8_t ty) override
    {
        add(Marker{offset, BIFAX_ATMOVE, row, tx, ty, std::string()});
    }
    void comment(uint64_t offset, uint32_t) override { add(Marker{offset, BIFAX_COMMENT, 0, 0, 0, std::string()}); }
    void comment_data(const uint8_t *bytes, uint32_t count) override
    {
        if (!failed_ && !markers_.empty()) {
            try {
                markers_.back().payload.append(reinterpret_cast<const char *>(bytes), count);
            } catch (const std::bad_alloc &) {
                failed_ = true;
            }
        }
    }
    void comment_end() override {}

    const std::string &header_bytes() const { return header_; }
    const std::vector<Marker> &markers() const { return markers_; }
    uint64_t coded_bytes() const { return coded_; }
    bool failed() const { return failed_; }

private:
    /* Sinks must not throw: running out of memory is remembered instead. */
    void add(Marker &&m)
    {
        if (failed_)
            return;
        try {
            markers_.push_back(std::move(m));
        } catch (const std::bad_alloc &) {
            failed_ = true;
        }
    }

    std::string header_;
    std::vector<Marker> markers_;
    uint64_t coded_ = 0;
    bool failed_ = false;
};

py::object marker_value(const MarkerList::Marker &m)
{
    switch (m.code) {
    case BIFAX_NEWLEN:
        return py::int_(m.value);
    case BIFAX_ATMOVE: {
        py::dict move;
        move["row"] = m.value;
        move["offset"] = m.tx;
        move["vertical"] = m.ty;
        return std::move(move);
    }
    case BIFAX_COMMENT:
        return py::bytes(m.payload);
    default:
        return bifax::MarkerScanner::name(m.code) != nullptr ? py::none() : py::object(py::int_(m.code));
    }
}

/* info(): decodes (rows counted, not kept) while the scanner lists the
 * consumed bytes.  Returns (header bytes or None, [(offset, name, value)],
 * (offset, name) of what the input left open or None, rows, result,
 * consumed, current height, coded bytes). */
py::tuple stream_info(const py::buffer &data, uint64_t max_width, uint64_t max_pixels)
{
    ByteView view = byte_view(data);
    MarkerList list;
    bifax::MarkerScanner scanner(list);
    Session session(max_width, max_pixels, false);
    session->watch(&scanner);
    {
        py::gil_scoped_release release;
        session->feed(view.data, view.length);
        session->finish();
    }
    if (list.failed())
        throw std::bad_alloc();

    py::list markers;
    for (const MarkerList::Marker &m : list.markers()) {
        const char *name = bifax::MarkerScanner::name(m.code);
        markers.append(py::make_tuple(m.offset, name != nullptr ? name : "unknown", marker_value(m)));
    }
    py::object open = py::none();
    switch (scanner.open()) {
    case bifax::MarkerScanner::NONE:
    case bifax::MarkerScanner::HEADER:
        break;
    case bifax::MarkerScanner::MARKER:
        open = py::make_tuple(scanner.open_offset(), "marker");
        break;
    case bifax::MarkerScanner::PAYLOAD:
        open = py::make_tuple(scanner.open_offset(), "COMMENT payload");
        break;
    case bifax::MarkerScanner::SEGMENT:
        open = py::make_tuple(scanner.open_offset(), bifax::MarkerScanner::name(scanner.open_code()));
        break;
    }
    py::object header = list.header_bytes().empty() ? py::object(py::none()) : py::bytes(list.header_bytes());
    return py::make_tuple(header, markers, open, session->rows(), session->result(), session->consumed(),
                          session->height(), list.coded_bytes());
}

/* ---- encoding ------------------------------------------------------------ */

struct EncodeSettings {
    uint32_t stripe_rows;
    int options;
    int max_at;
    std::string comment;
    bool has_comment;
};

void append_output(const uint8_t *bytes, uint32_t count, void *context)
{
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), count);
}

/* Codes width x height rows; fill(y, slot) writes row y packed into slot.
 * Runs without the GIL. */
template <typename Fill>
std::string encode_rows(uint32_t width, uint32_t height, const EncodeSettings &settings, Fill fill)
{
    std::string out;
    const size_t row_bytes = row_bytes_of(width);
    std::vector<uint8_t> ring(3 * row_bytes);
    bifax_encoder_state enc;
    bifax_encoder_init(&enc, width, height, append_output, &out);
    if (settings.has_comment) {
        enc.comment = reinterpret_cast<const uint8_t *>(settings.comment.data());
        enc.comment_len = static_cast<uint32_t>(settings.comment.size());
    }
    bifax_encoder_options(&enc, settings.options, settings.stripe_rows, settings.max_at);
    /* Row y lives in slot y mod 3, so the two slots before it hold the rows above. */
    const uint8_t *prev = nullptr;
    const uint8_t *prev_prev = nullptr;
    for (uint32_t y = 0; y < height; y++) {
        uint8_t *slot = ring.data() + (y % 3) * row_bytes;
        fill(y, slot);
        bifax_encode_line(&enc, slot, prev, prev_prev);
        prev_prev = prev;
        prev = slot;
    }
    return out;
}

/* Packs a row of nonzero-is-black items, MSB first. */
template <typename T>
void pack_row(const T *items, uint32_t width, uint8_t *slot)
{
    const uint32_t whole = width / 8;
    for (uint32_t i = 0; i < whole; i++) {
        const T *p = items + 8 * static_cast<size_t>(i);
        slot[i] = static_cast<uint8_t>((p[0] != 0) << 7 | (p[1] != 0) << 6 | (p[2] != 0) << 5 | (p[3] != 0) << 4 |
                                       (p[4] != 0) << 3 | (p[5] != 0) << 2 | (p[6] != 0) << 1 | (p[7] != 0));
    }
    if (width % 8 != 0) {
        uint8_t last = 0;
        for (uint32_t x = 8 * whole; x < width; x++)
            last |= static_cast<uint8_t>((items[x] != 0) << (7 - x % 8));
        slot[whole] = last;
    }
}

template <typename T>
std::string encode_items(const void *data, uint32_t width, uint32_t height, const EncodeSettings &settings)
{
    const T *items = static_cast<const T *>(data);
    return encode_rows(width, height, settings, [&](uint32_t y, uint8_t *slot) {
        pack_row(items + static_cast<size_t>(y) * width, width, slot);
    });
}

EncodeSettings encode_settings(uint32_t stripe_rows, int options, int max_at, const py::object &comment)
{
    EncodeSettings s{stripe_rows, options, max_at, std::string(), !comment.is_none()};
    if (s.has_comment)
        s.comment = comment.cast<std::string>();
    return s;
}

/* A C-contiguous 2-D array of bool or integer items, nonzero = black. */
py::bytes encode_array(const py::array &image, uint32_t stripe_rows, int options, int max_at,
                       const py::object &comment)
{
    if (image.ndim() != 2 || !(image.flags() & py::array::c_style))
        throw py::value_error("the image must be a C-contiguous 2-D array");
    const char kind = image.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u')
        throw py::type_error("the image must hold bool or integer pixels");
    const uint64_t height = static_cast<uint64_t>(image.shape(0));
    const uint64_t width = static_cast<uint64_t>(image.shape(1));
    if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX)
        throw py::value_error("width and height must be 1 .. 4294967295");
    const EncodeSettings settings = encode_settings(stripe_rows, options, max_at, comment);
    const void *data = image.data();
    const ssize_t itemsize = image.itemsize();
    std::string out;
    {
        py::gil_scoped_release release;
        const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
        switch (itemsize) {
        case 1:
            out = encode_items<uint8_t>(data, w, h, settings);
            break;
        case 2:
            out = encode_items<uint16_t>(data, w, h, settings);
            break;
        case 4:
            out = encode_items<uint32_t>(data, w, h, settings);
            break;
        case 8:
            out = encode_items<uint64_t>(data, w, h, settings);
            break;
        default:
            break;
        }
    }
    if (out.empty())
        throw py::type_error("unsupported pixel item size");
    return py::bytes(out);
}

/* Rows already packed (ceil(width/8) bytes each, MSB first), black = 1, or
 * black = 0 with invert (Pillow's mode "1"). */
py::bytes encode_packed(const py::buffer &data, uint32_t width, uint32_t height, bool invert, uint32_t stripe_rows,
                        int options, int max_at, const py::object &comment)
{
    ByteView view = byte_view(data);
    const size_t row_bytes = row_bytes_of(width);
    if (width == 0 || height == 0 || view.length < row_bytes * height)
        throw py::value_error("the packed rows do not match the image size");
    const EncodeSettings settings = encode_settings(stripe_rows, options, max_at, comment);
    std::string out;
    {
        py::gil_scoped_release release;
        out = encode_rows(width, height, settings, [&](uint32_t y, uint8_t *slot) {
            const uint8_t *row = view.data + static_cast<size_t>(y) * row_bytes;
            if (invert)
                for (size_t i = 0; i < row_bytes; i++)
                    slot[i] = static_cast<uint8_t>(~row[i]);
            else
                memcpy(slot, row, row_bytes);
        });
    }
    return py::bytes(out);
}

} // namespace

PYBIND11_MODULE(_bifax, m)
{
    m.doc() = "bifax codec core; use the bifax package.";
    m.attr("LIMIT") = bifax::Session::LIMIT;
    m.def("version", &bifax_version, "The linked library's version, MAJOR.MINOR.PATCH.");
    m.def("strerror", &bifax_strerror, py::arg("code"), "The library's text for a result code.");

    m.def("encode_array", &encode_array, py::arg("image"), py::arg("stripe_rows"), py::arg("options"),
          py::arg("max_at"), py::arg("comment"), "Encodes a C-contiguous 2-D bool/integer array (nonzero = black).");
    m.def("encode_packed", &encode_packed, py::arg("data"), py::arg("width"), py::arg("height"), py::arg("invert"),
          py::arg("stripe_rows"), py::arg("options"), py::arg("max_at"), py::arg("comment"),
          "Encodes packed rows (MSB first; 1 = black, or 0 = black with invert).");
    m.def("decode", &decode_all, py::arg("data"), py::arg("max_width"), py::arg("max_pixels"), py::arg("packed"),
          "Decodes a whole stream: (image, result, consumed, rows).");
    m.def("info", &stream_info, py::arg("data"), py::arg("max_width"), py::arg("max_pixels"),
          "Header, marker segments and decoding result of a stream.");
    m.def("header_result", &header_result, py::arg("header"),
          "The decoder's result for the 20 header bytes alone, with no line buffer: NO_MEMORY when it takes them.");
    m.def("_decode_discard", &decode_discard, py::arg("data"),
          "Runs the C decoder with a row callback that only counts: (result, rows).");

    py::class_<StreamDecoder>(m, "StreamDecoder")
        .def(py::init<uint64_t, uint64_t, bool>(), py::arg("max_width"), py::arg("max_pixels"), py::arg("packed"))
        .def("feed", &StreamDecoder::feed, py::arg("data"))
        .def("finish", &StreamDecoder::finish)
        .def_property_readonly("result", [](const StreamDecoder &d) { return d.session()->result(); })
        .def_property_readonly("done", [](const StreamDecoder &d) { return d.session()->done(); })
        .def_property_readonly("consumed", [](const StreamDecoder &d) { return d.session()->consumed(); })
        .def_property_readonly("rows", [](const StreamDecoder &d) { return d.session()->rows(); })
        .def_property_readonly("width", [](const StreamDecoder &d) { return d.session()->width(); })
        .def_property_readonly("height", [](const StreamDecoder &d) { return d.session()->height(); });
}
