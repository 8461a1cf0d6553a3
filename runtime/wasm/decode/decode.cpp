#include "wasm/decode/decode.hpp"

#include <set>
#include <string>

#include "wasm/decode/reader.hpp"
#include "wasm/decode/translate.hpp"

namespace tesmar::wasm {
namespace decode {

bool valid_utf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

namespace {

constexpr uint32_t kMaxPages = 65536;
constexpr size_t kMaxTables = 1000;  // call_indirect keeps the table index in 16 bits

class Decoder {
 public:
  Decoder(std::span<const uint8_t> bytes) : r_(bytes.data(), bytes.size()), m_(std::make_shared<Module>()) {}

  std::expected<std::shared_ptr<const Module>, Error> run() {
    if (r_.remaining() < 4 || r_.fixed32() != 0x6d736100) return fail_now("magic header not detected");
    if (r_.remaining() < 4) return fail_now("unknown binary version");
    uint32_t version = r_.fixed32();
    if (version != 1) return fail_now("unknown binary version " + std::to_string(version));
    int last_rank = 0;
    while (r_.ok() && !r_.at_end()) {
      uint8_t id = r_.u8();
      uint32_t size = r_.u32();
      if (!r_.ok()) break;
      if (size > r_.remaining()) {
        r_.malformed("length out of bounds: section size " + std::to_string(size));
        break;
      }
      Reader s(r_.pos(), size, r_.offset());
      r_.take(size);
      if (id != 0) {
        int rank = section_rank(id);
        if (rank == 0) {
          if (id == 13)
            s.fail(ErrorKind::Unsupported, "unsupported feature: exception handling (tag section)");
          else
            s.malformed("malformed section id " + std::to_string(id));
          return std::unexpected(s.error());
        }
        if (rank <= last_rank) {
          s.malformed("unexpected section: section " + std::to_string(id) + " out of order or repeated");
          return std::unexpected(s.error());
        }
        last_rank = rank;
      }
      section(id, s);
      if (!s.ok()) return std::unexpected(s.error());
      if (!s.at_end()) {
        s.malformed("section size mismatch");
        return std::unexpected(s.error());
      }
    }
    if (!r_.ok()) return std::unexpected(r_.error());
    if (defined_funcs_ != m_->codes.size()) {
      r_.malformed("function and code section have inconsistent lengths");
      return std::unexpected(r_.error());
    }
    if (has_data_count_ && data_count_ != m_->datas.size()) {
      r_.malformed("data count and data section have inconsistent lengths");
      return std::unexpected(r_.error());
    }
    return std::shared_ptr<const Module>(std::move(m_));
  }

 private:
  std::unexpected<Error> fail_now(std::string detail) {
    Error e{ErrorKind::Malformed, std::move(detail), TrapKind::None, r_.offset()};
    return std::unexpected(std::move(e));
  }

  static int section_rank(uint8_t id) {
    switch (id) {
      case 1:
        return 1;
      case 2:
        return 2;
      case 3:
        return 3;
      case 4:
        return 4;
      case 5:
        return 5;
      case 6:
        return 6;
      case 7:
        return 7;
      case 8:
        return 8;
      case 9:
        return 9;
      case 12:
        return 10;
      case 10:
        return 11;
      case 11:
        return 12;
      default:
        return 0;
    }
  }

  static void invalid(Reader& r, std::string detail) { r.fail(ErrorKind::Invalid, std::move(detail)); }
  static void unsupported(Reader& r, std::string what) {
    r.fail(ErrorKind::Unsupported, "unsupported feature: " + what);
  }

  ValType valtype(Reader& r) {
    uint8_t b = r.u8();
    switch (b) {
      case 0x7f:
      case 0x7e:
      case 0x7d:
      case 0x7c:
        return ValType(b);
      case 0x7b:
        unsupported(r, "SIMD (v128 values)");
        break;
      case 0x70:
      case 0x6f:
        unsupported(r, "reference-typed values");
        break;
      default:
        if (r.ok()) r.malformed("malformed value type");
        break;
    }
    return ValType::I32;
  }

  Limits limits(Reader& r, bool memory) {
    Limits l;
    uint8_t flags = r.u8();
    if (!r.ok()) return l;
    if (flags == 0x02 || flags == 0x03) {
      unsupported(r, "threads (shared memory)");
      return l;
    }
    if (flags >= 0x04 && flags <= 0x07) {
      unsupported(r, memory ? "memory64" : "64-bit tables");
      return l;
    }
    if (flags > 1) {
      r.malformed("integer too large: malformed limits flags");
      return l;
    }
    l.min = r.u32();
    if (flags == 1) l.max = r.u32();
    if (!r.ok()) return l;
    if (memory) {
      if (l.min > kMaxPages || (l.max && *l.max > kMaxPages)) {
        invalid(r, "memory size must be at most 65536 pages (4GiB)");
        return l;
      }
    }
    if (l.max && l.min > *l.max) invalid(r, "size minimum must not be greater than maximum");
    return l;
  }

  Limits table_type(Reader& r) {
    uint8_t t = r.u8();
    if (!r.ok()) return {};
    if (t == 0x6f) {
      unsupported(r, "reference types (externref tables)");
      return {};
    }
    if (t != 0x70) {
      r.malformed("malformed reference type");
      return {};
    }
    return limits(r, false);
  }

  GlobalType global_type(Reader& r) {
    GlobalType g;
    g.type = valtype(r);
    uint8_t mut = r.u8();
    if (r.ok() && mut > 1) r.malformed("malformed mutability");
    g.mutable_ = mut == 1;
    return g;
  }

  // A constant expression of the given type (FuncRef for element expressions).
  ConstExpr const_expr(Reader& r, ValType want) {
    ConstExpr e;
    uint8_t op = r.u8();
    ValType got = ValType::I32;
    switch (op) {
      case 0x41:
        e.bits = uint32_t(r.s32());
        got = ValType::I32;
        break;
      case 0x42:
        e.bits = uint64_t(r.s64());
        got = ValType::I64;
        break;
      case 0x43:
        e.bits = r.fixed32();
        got = ValType::F32;
        break;
      case 0x44:
        e.bits = r.fixed64();
        got = ValType::F64;
        break;
      case 0x23: {
        e.kind = ConstExpr::Kind::GlobalGet;
        e.index = r.u32();
        if (!r.ok()) return e;
        if (e.index >= m_->num_imported_globals) {
          invalid(r, "unknown global " + std::to_string(e.index) +
                         ": a constant expression may read imported globals only");
          return e;
        }
        const GlobalType& g = m_->global_types[e.index];
        if (g.mutable_) {
          invalid(r, "constant expression required: global " + std::to_string(e.index) + " is mutable");
          return e;
        }
        got = g.type;
        break;
      }
      case 0xd2:
        e.kind = ConstExpr::Kind::RefFunc;
        e.index = r.u32();
        if (r.ok() && e.index >= m_->func_types.size()) {
          invalid(r, "unknown function " + std::to_string(e.index));
          return e;
        }
        got = ValType::FuncRef;
        break;
      case 0xd0: {
        e.kind = ConstExpr::Kind::RefNull;
        uint8_t t = r.u8();
        if (r.ok() && t != 0x70) {
          unsupported(r, "reference types (externref)");
          return e;
        }
        got = ValType::FuncRef;
        break;
      }
      case 0x0b:
        if (r.ok()) invalid(r, "type mismatch: empty constant expression");
        return e;
      default:
        if (r.ok()) invalid(r, "constant expression required");
        return e;
    }
    if (!r.ok()) return e;
    if (got != want) {
      invalid(r, "type mismatch in constant expression: expected " + std::string(name(want)) + ", found " +
                     std::string(name(got)));
      return e;
    }
    uint8_t end = r.u8();
    if (r.ok() && end != 0x0b) {
      if (end == 0x41 || end == 0x42 || end == 0x43 || end == 0x44 || end == 0x23)
        invalid(r, "type mismatch: constant expression leaves more than one value");
      else
        invalid(r, "constant expression required");
    }
    return e;
  }

  void section(uint8_t id, Reader& s) {
    switch (id) {
      case 0: {
        s.name();
        if (s.ok()) s.take(s.remaining());
        return;
      }
      case 1: {
        uint32_t n = s.count(2);
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
          uint8_t form = s.u8();
          if (s.ok() && form != 0x60) {
            if (form == 0x5e || form == 0x5f || form == 0x4e || form == 0x50 || form == 0x4f)
              unsupported(s, "garbage collection types");
            else
              s.malformed("integer representation too long: malformed function type form");
            return;
          }
          FuncType ft;
          uint32_t np = s.count();
          for (uint32_t k = 0; k < np && s.ok(); ++k) ft.params.push_back(valtype(s));
          uint32_t nr = s.count();
          for (uint32_t k = 0; k < nr && s.ok(); ++k) ft.results.push_back(valtype(s));
          m_->type_keys.push_back(type_key(ft));
          m_->types.push_back(std::move(ft));
        }
        return;
      }
      case 2: {
        uint32_t n = s.count(4);
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
          Import im;
          im.module = s.name();
          im.name = s.name();
          uint8_t kind = s.u8();
          if (!s.ok()) return;
          switch (kind) {
            case 0:
              im.kind = ExternKind::Func;
              im.type_index = s.u32();
              if (s.ok() && im.type_index >= m_->types.size())
                return invalid(s, "unknown type " + std::to_string(im.type_index));
              m_->func_types.push_back(im.type_index);
              ++m_->num_imported_funcs;
              break;
            case 1:
              im.kind = ExternKind::Table;
              im.limits = table_type(s);
              m_->tables.push_back(im.limits);
              ++m_->num_imported_tables;
              break;
            case 2:
              im.kind = ExternKind::Memory;
              im.limits = limits(s, true);
              m_->memories.push_back(im.limits);
              ++m_->num_imported_memories;
              break;
            case 3:
              im.kind = ExternKind::Global;
              im.global = global_type(s);
              m_->global_types.push_back(im.global);
              ++m_->num_imported_globals;
              break;
            case 4:
              return unsupported(s, "exception handling (tag imports)");
            default:
              return s.malformed("malformed import kind");
          }
          m_->imports.push_back(std::move(im));
        }
        check_counts(s);
        return;
      }
      case 3: {
        uint32_t n = s.count();
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
          uint32_t t = s.u32();
          if (s.ok() && t >= m_->types.size()) return invalid(s, "unknown type " + std::to_string(t));
          m_->func_types.push_back(t);
        }
        defined_funcs_ = n;
        return;
      }
      case 4: {
        uint32_t n = s.count(3);
        for (uint32_t i = 0; i < n && s.ok(); ++i) m_->tables.push_back(table_type(s));
        check_counts(s);
        return;
      }
      case 5: {
        uint32_t n = s.count(2);
        for (uint32_t i = 0; i < n && s.ok(); ++i) m_->memories.push_back(limits(s, true));
        check_counts(s);
        return;
      }
      case 6: {
        uint32_t n = s.count(3);
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
          Global g;
          g.type = global_type(s);
          if (!s.ok()) return;
          g.init = const_expr(s, g.type.type);
          m_->global_types.push_back(g.type);
          m_->globals.push_back(g);
        }
        return;
      }
      case 7: {
        uint32_t n = s.count(3);
        std::set<std::string> seen;
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
          Export e;
          e.name = s.name();
          uint8_t kind = s.u8();
          e.index = s.u32();
          if (!s.ok()) return;
          size_t limit = 0;
          switch (kind) {
            case 0:
              limit = m_->func_types.size();
              break;
            case 1:
              limit = m_->tables.size();
              break;
            case 2:
              limit = m_->memories.size();
              break;
            case 3:
              limit = m_->global_types.size();
              break;
            case 4:
              return unsupported(s, "exception handling (tag exports)");
            default:
              return s.malformed("malformed export kind");
          }
          e.kind = ExternKind(kind);
          if (e.index >= limit)
            return invalid(s, "unknown " + std::string(name(e.kind)) + " " + std::to_string(e.index));
          if (!seen.insert(e.name).second) return invalid(s, "duplicate export name \"" + e.name + "\"");
          m_->exports.push_back(std::move(e));
        }
        return;
      }
      case 8: {
        uint32_t f = s.u32();
        if (!s.ok()) return;
        if (f >= m_->func_types.size()) return invalid(s, "unknown function " + std::to_string(f));
        const FuncType& ft = m_->func_type(f);
        if (!ft.params.empty() || !ft.results.empty()) return invalid(s, "start function must have type [] -> []");
        m_->start = f;
        return;
      }
      case 9:
        return elements(s);
      case 12:
        data_count_ = s.u32();
        has_data_count_ = s.ok();
        return;
      case 10: {
        uint32_t n = s.count(2);
        if (!s.ok()) return;
        if (n != defined_funcs_) return s.malformed("function and code section have inconsistent lengths");
        m_->codes.reserve(n);
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
          uint32_t size = s.u32();
          if (!s.ok()) return;
          if (size > s.remaining()) return s.malformed("length out of bounds: function body size");
          Reader body(s.pos(), size, s.offset());
          s.take(size);
          Code c;
          decode::translate_function(*m_, has_data_count_, data_count_, body,
                                     m_->func_types[m_->num_imported_funcs + i], c);
          if (!body.ok()) {
            s = body;
            return;
          }
          m_->codes.push_back(c);
        }
        return;
      }
      case 11: {
        uint32_t n = s.count(1);
        if (!s.ok()) return;
        if (has_data_count_ && n != data_count_)
          return s.malformed("data count and data section have inconsistent lengths");
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
          DataSegment d;
          uint32_t flags = s.u32();
          if (!s.ok()) return;
          if (flags > 2) return s.malformed("malformed data segment flags");
          d.active = flags != 1;
          if (flags == 2) d.memory = s.u32();
          if (d.active) {
            if (s.ok() && d.memory >= m_->memories.size())
              return invalid(s, "unknown memory " + std::to_string(d.memory));
            d.offset = const_expr(s, ValType::I32);
          }
          uint32_t len = s.count(1);
          const uint8_t* p = s.pos();
          if (!s.take(len)) return;
          d.bytes.assign(p, p + len);
          m_->datas.push_back(std::move(d));
        }
        return;
      }
      default:
        return;
    }
  }

  void check_counts(Reader& s) {
    if (!s.ok()) return;
    if (m_->tables.size() > kMaxTables) return unsupported(s, "more than " + std::to_string(kMaxTables) + " tables");
    if (m_->memories.size() > 1) return unsupported(s, "multiple memories");
  }

  void elements(Reader& s) {
    uint32_t n = s.count(1);
    for (uint32_t i = 0; i < n && s.ok(); ++i) {
      ElemSegment seg;
      uint32_t flags = s.u32();
      if (!s.ok()) return;
      if (flags > 7) return s.malformed("malformed elements segment kind");
      bool passive_or_declarative = flags & 1;
      bool explicit_table = flags & 2;
      bool exprs = flags & 4;
      if (passive_or_declarative)
        seg.mode = explicit_table ? ElemSegment::Mode::Declarative : ElemSegment::Mode::Passive;
      if (!passive_or_declarative) {
        if (explicit_table) seg.table = s.u32();
        if (!s.ok()) return;
        if (seg.table >= m_->tables.size()) return invalid(s, "unknown table " + std::to_string(seg.table));
        seg.offset = const_expr(s, ValType::I32);
      }
      if (passive_or_declarative || explicit_table) {
        uint8_t kind = s.u8();
        if (!s.ok()) return;
        if (exprs ? kind != 0x70 : kind != 0x00) {
          if (exprs && kind == 0x6f) return unsupported(s, "reference types (externref)");
          return s.malformed("malformed element kind");
        }
      }
      uint32_t count = s.count(1);
      seg.items.reserve(count);
      for (uint32_t k = 0; k < count && s.ok(); ++k) {
        if (exprs) {
          seg.items.push_back(const_expr(s, ValType::FuncRef));
        } else {
          ConstExpr e;
          e.kind = ConstExpr::Kind::RefFunc;
          e.index = s.u32();
          if (s.ok() && e.index >= m_->func_types.size())
            return invalid(s, "unknown function " + std::to_string(e.index));
          seg.items.push_back(e);
        }
      }
      m_->elems.push_back(std::move(seg));
    }
  }

  Reader r_;
  std::shared_ptr<Module> m_;
  uint32_t defined_funcs_ = 0;
  bool has_data_count_ = false;
  uint32_t data_count_ = 0;
};

}  // namespace
}  // namespace decode

std::expected<std::shared_ptr<const Module>, Error> compile(std::span<const uint8_t> bytes) {
  decode::Decoder d(bytes);
  return d.run();
}

}  // namespace tesmar::wasm
