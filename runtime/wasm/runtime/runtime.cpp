#include "wasm/runtime/runtime.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wasm/exec/interpreter.hpp"

namespace tesmar::wasm {
namespace {

constexpr uint64_t kPage = 65536;
constexpr size_t kInitialStack = 1 << 14;

Error link_error(std::string detail) { return Error{ErrorKind::Link, std::move(detail), TrapKind::None, 0}; }
Error usage_error(std::string detail) { return Error{ErrorKind::Usage, std::move(detail), TrapKind::None, 0}; }
Error instantiate_error(std::string detail) {
  return Error{ErrorKind::Instantiate, std::move(detail), TrapKind::None, 0};
}
Error trap_error(TrapKind k, std::string detail) { return Error{ErrorKind::Trap, std::move(detail), k, 0}; }

// Import matching: the provided limits must lie within the declared ones.
bool limits_match(uint64_t have_min, std::optional<uint32_t> have_max, const Limits& want) {
  if (have_min < want.min) return false;
  if (want.max) {
    if (!have_max || *have_max > *want.max) return false;
  }
  return true;
}

}  // namespace

Value Value::f32(float v) { return {ValType::F32, std::bit_cast<uint32_t>(v)}; }
Value Value::f64(double v) { return {ValType::F64, std::bit_cast<uint64_t>(v)}; }
float Value::as_f32() const { return std::bit_cast<float>(uint32_t(bits)); }
double Value::as_f64() const { return std::bit_cast<double>(bits); }

std::string to_string(const Value& v) {
  char buf[64];
  switch (v.type) {
    case ValType::I32:
      std::snprintf(buf, sizeof buf, "i32:%d", v.as_i32());
      break;
    case ValType::I64:
      std::snprintf(buf, sizeof buf, "i64:%lld", static_cast<long long>(v.as_i64()));
      break;
    case ValType::F32:
      std::snprintf(buf, sizeof buf, "f32:%.9g", double(v.as_f32()));
      break;
    case ValType::F64:
      std::snprintf(buf, sizeof buf, "f64:%.17g", v.as_f64());
      break;
    default:
      std::snprintf(buf, sizeof buf, "funcref");
      break;
  }
  return buf;
}

MemInst::~MemInst() { std::free(data); }

int64_t MemInst::grow(uint32_t pages_to_add) {
  uint64_t old_pages = size / kPage;
  uint64_t new_pages = old_pages + pages_to_add;
  uint64_t max_pages = limits.max ? *limits.max : 65536;
  if (new_pages > max_pages || new_pages * kPage > cap_bytes) return -1;
  if (pages_to_add == 0) return int64_t(old_pages);
  uint64_t new_size = new_pages * kPage;
  void* p = std::realloc(data, new_size);
  if (!p) return -1;
  data = static_cast<uint8_t*>(p);
  std::memset(data + size, 0, new_size - size);
  size = new_size;
  return int64_t(old_pages);
}

std::expected<Extern, Error> Instance::export_extern(std::string_view name) const {
  for (const Export& e : module->exports) {
    if (e.name != name) continue;
    switch (e.kind) {
      case ExternKind::Func:
        return Extern{e.kind, funcs[e.index]};
      case ExternKind::Table:
        return Extern{e.kind, tables[e.index]};
      case ExternKind::Memory:
        return Extern{e.kind, memories[e.index]};
      case ExternKind::Global:
        return Extern{e.kind, globals[e.index]};
    }
  }
  return std::unexpected(link_error("missing export '" + std::string(name) + "'"));
}

namespace {
template <typename T>
std::expected<T*, Error> typed_export(const Instance& inst, std::string_view name, ExternKind want) {
  auto ex = inst.export_extern(name);
  if (!ex) return std::unexpected(ex.error());
  if (ex->kind != want)
    return std::unexpected(link_error("export '" + std::string(name) + "' is a " + std::string(wasm::name(ex->kind)) +
                                      ", not a " + std::string(wasm::name(want))));
  return static_cast<T*>(ex->ptr);
}
}  // namespace

std::expected<FuncInst*, Error> Instance::func(std::string_view name) const {
  return typed_export<FuncInst>(*this, name, ExternKind::Func);
}

std::expected<FuncInst*, Error> Instance::func(std::string_view name, const FuncType& type) const {
  auto f = func(name);
  if (!f) return f;
  if ((*f)->type != type)
    return std::unexpected(link_error("export '" + std::string(name) + "' has type " + to_string((*f)->type) +
                                      ", expected " + to_string(type)));
  return f;
}

std::expected<MemInst*, Error> Instance::memory(std::string_view name) const {
  return typed_export<MemInst>(*this, name, ExternKind::Memory);
}
std::expected<GlobalInst*, Error> Instance::global(std::string_view name) const {
  return typed_export<GlobalInst>(*this, name, ExternKind::Global);
}
std::expected<TableInst*, Error> Instance::table(std::string_view name) const {
  return typed_export<TableInst>(*this, name, ExternKind::Table);
}

Store::Store(StoreLimits limits) : limits_(limits) {}
Store::~Store() = default;

FuncInst* Store::create_host_func(FuncType type, HostFunc fn) {
  auto f = std::make_unique<FuncInst>();
  f->type_key = type_key(type);
  f->type = std::move(type);
  f->host = std::move(fn);
  funcs_.push_back(std::move(f));
  return funcs_.back().get();
}

TableInst* Store::create_table(Limits limits) {
  auto t = std::make_unique<TableInst>();
  t->limits = limits;
  t->elements.assign(std::min<uint64_t>(limits.min, limits_.max_table_elements), nullptr);
  tables_.push_back(std::move(t));
  return tables_.back().get();
}

std::expected<MemInst*, Error> Store::create_memory(Limits limits) {
  uint64_t bytes = uint64_t(limits.min) * kPage;
  if (bytes > limits_.max_memory_bytes)
    return std::unexpected(instantiate_error("memory minimum of " + std::to_string(limits.min) +
                                             " pages exceeds the store's limit of " +
                                             std::to_string(limits_.max_memory_bytes) + " bytes"));
  auto m = std::make_unique<MemInst>();
  m->limits = limits;
  m->cap_bytes = limits_.max_memory_bytes;
  if (bytes) {
    m->data = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!m->data) return std::unexpected(instantiate_error("out of memory allocating linear memory"));
  }
  m->size = bytes;
  memories_.push_back(std::move(m));
  return memories_.back().get();
}

GlobalInst* Store::create_global(GlobalType type, uint64_t bits) {
  auto g = std::make_unique<GlobalInst>();
  g->type = type;
  g->bits = bits;
  globals_.push_back(std::move(g));
  return globals_.back().get();
}

std::expected<void, Error> Store::read(const MemInst* m, uint64_t offset, std::span<uint8_t> out) const {
  if (offset > m->size || out.size() > m->size - offset)
    return std::unexpected(usage_error("memory read out of bounds: " + std::to_string(offset) + "+" +
                                       std::to_string(out.size()) + " exceeds memory size " + std::to_string(m->size)));
  if (!out.empty()) std::memcpy(out.data(), m->data + offset, out.size());
  return {};
}

std::expected<void, Error> Store::write(MemInst* m, uint64_t offset, std::span<const uint8_t> bytes) {
  if (offset > m->size || bytes.size() > m->size - offset)
    return std::unexpected(usage_error("memory write out of bounds: " + std::to_string(offset) + "+" +
                                       std::to_string(bytes.size()) + " exceeds memory size " +
                                       std::to_string(m->size)));
  if (!bytes.empty()) std::memcpy(m->data + offset, bytes.data(), bytes.size());
  return {};
}

std::expected<std::vector<Value>, Error> Store::call(FuncInst* f, std::span<const Value> args) {
  const FuncType& t = f->type;
  if (args.size() != t.params.size())
    return std::unexpected(
        usage_error("function of type " + to_string(t) + " called with " + std::to_string(args.size()) + " arguments"));
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].type != t.params[i])
      return std::unexpected(usage_error("argument " + std::to_string(i) + " of a function of type " + to_string(t) +
                                         " is " + std::string(name(args[i].type))));
  }
  size_t base = top_;
  size_t need = base + std::max(t.params.size(), t.results.size()) + 1;
  if (stack_.size() < need) {
    if (need > limits_.max_value_stack) return std::unexpected(trap_error(TrapKind::ValueStackExhausted, ""));
    stack_.resize(std::min<uint64_t>(std::max(need, std::max(kInitialStack, stack_.size() * 2)),
                                     std::max<uint64_t>(need, limits_.max_value_stack)));
  }
  for (size_t i = 0; i < args.size(); ++i) stack_[base + i] = args[i].bits;
  top_ = base + args.size();
  auto r = exec::invoke(*this, f, base);
  top_ = base;
  if (!r) return std::unexpected(r.error());
  std::vector<Value> out;
  out.reserve(t.results.size());
  for (size_t i = 0; i < t.results.size(); ++i) {
    uint64_t bits = stack_[base + i];
    if (t.results[i] == ValType::I32 || t.results[i] == ValType::F32) bits = uint32_t(bits);
    out.push_back(Value{t.results[i], bits});
  }
  return out;
}

std::expected<Instance*, Error> Store::instantiate(std::shared_ptr<const Module> module,
                                                   std::span<const Extern> imports) {
  const Module& m = *module;
  if (imports.size() != m.imports.size())
    return std::unexpected(link_error("the module has " + std::to_string(m.imports.size()) + " imports, " +
                                      std::to_string(imports.size()) + " given"));
  auto inst = std::make_unique<Instance>();
  inst->module = module;
  for (size_t i = 0; i < imports.size(); ++i) {
    const Import& im = m.imports[i];
    const Extern& ex = imports[i];
    std::string what = "import '" + im.module + "." + im.name + "'";
    if (ex.kind != im.kind || !ex.ptr)
      return std::unexpected(link_error("incompatible import type: " + what + " expects a " +
                                        std::string(name(im.kind)) + ", given a " + std::string(name(ex.kind))));
    switch (im.kind) {
      case ExternKind::Func: {
        FuncInst* f = ex.func();
        if (f->type != m.types[im.type_index])
          return std::unexpected(link_error("incompatible import type: " + what + " expects " +
                                            to_string(m.types[im.type_index]) + ", given " + to_string(f->type)));
        inst->funcs.push_back(f);
        break;
      }
      case ExternKind::Table: {
        TableInst* t = ex.table();
        if (!limits_match(t->elements.size(), t->limits.max, im.limits))
          return std::unexpected(link_error("incompatible import type: " + what + " has incompatible limits"));
        inst->tables.push_back(t);
        break;
      }
      case ExternKind::Memory: {
        MemInst* mem = ex.memory();
        if (!limits_match(mem->size / kPage, mem->limits.max, im.limits))
          return std::unexpected(link_error("incompatible import type: " + what + " has incompatible limits"));
        inst->memories.push_back(mem);
        break;
      }
      case ExternKind::Global: {
        GlobalInst* g = ex.global();
        if (g->type.type != im.global.type || g->type.mutable_ != im.global.mutable_)
          return std::unexpected(link_error("incompatible import type: " + what + " has another global type"));
        inst->globals.push_back(g);
        break;
      }
    }
  }
  Instance* ip = inst.get();
  for (size_t i = 0; i < m.codes.size(); ++i) {
    auto f = std::make_unique<FuncInst>();
    const Code& c = m.codes[i];
    f->type = m.types[c.type_index];
    f->type_key = m.type_keys[c.type_index];
    f->instance = ip;
    f->code = &c;
    f->body = m.code.data() + c.start;
    inst->funcs.push_back(f.get());
    funcs_.push_back(std::move(f));
  }
  for (size_t i = m.num_imported_tables; i < m.tables.size(); ++i) {
    if (m.tables[i].min > limits_.max_table_elements)
      return std::unexpected(instantiate_error("table minimum of " + std::to_string(m.tables[i].min) +
                                               " elements exceeds the store's limit of " +
                                               std::to_string(limits_.max_table_elements)));
    inst->tables.push_back(create_table(m.tables[i]));
  }
  for (size_t i = m.num_imported_memories; i < m.memories.size(); ++i) {
    auto mem = create_memory(m.memories[i]);
    if (!mem) return std::unexpected(mem.error());
    inst->memories.push_back(*mem);
  }
  auto eval = [&](const ConstExpr& e) -> uint64_t {
    switch (e.kind) {
      case ConstExpr::Kind::Value:
        return e.bits;
      case ConstExpr::Kind::GlobalGet:
        return ip->globals[e.index]->bits;
      default:
        return 0;
    }
  };
  for (const Global& g : m.globals) inst->globals.push_back(create_global(g.type, eval(g.init)));
  inst->dropped_elems.assign(m.elems.size(), false);
  inst->dropped_datas.assign(m.datas.size(), false);
  instances_.push_back(std::move(inst));

  // Segments are applied in order; a segment that does not fit traps, and those before it stay applied.
  for (size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment& seg = m.elems[i];
    if (seg.mode == ElemSegment::Mode::Passive) continue;
    ip->dropped_elems[i] = true;
    if (seg.mode == ElemSegment::Mode::Declarative) continue;
    TableInst* t = ip->tables[seg.table];
    uint64_t offset = uint32_t(eval(seg.offset));
    if (offset + seg.items.size() > t->elements.size())
      return std::unexpected(trap_error(TrapKind::TableOutOfBounds, "element segment does not fit the table"));
    for (size_t k = 0; k < seg.items.size(); ++k) {
      const ConstExpr& e = seg.items[k];
      t->elements[offset + k] = e.kind == ConstExpr::Kind::RefFunc ? ip->funcs[e.index] : nullptr;
    }
  }
  for (size_t i = 0; i < m.datas.size(); ++i) {
    const DataSegment& seg = m.datas[i];
    if (!seg.active) continue;
    ip->dropped_datas[i] = true;
    MemInst* mem = ip->memories[seg.memory];
    uint64_t offset = uint32_t(eval(seg.offset));
    if (offset + seg.bytes.size() > mem->size)
      return std::unexpected(trap_error(TrapKind::MemoryOutOfBounds, "data segment does not fit the memory"));
    if (!seg.bytes.empty()) std::memcpy(mem->data + offset, seg.bytes.data(), seg.bytes.size());
  }
  if (m.start) {
    auto r = call(ip->funcs[*m.start], {});
    if (!r) return std::unexpected(r.error());
  }
  return ip;
}

const FuncType* import_func_type(const Module& m, const Import& im) {
  return im.kind == ExternKind::Func ? &m.types[im.type_index] : nullptr;
}

const FuncType* export_func_type(const Module& m, const Export& e) {
  return e.kind == ExternKind::Func ? &m.func_type(e.index) : nullptr;
}

uint64_t export_memory_min_bytes(const Module& m, const Export& e) {
  return e.kind == ExternKind::Memory ? uint64_t(m.memories[e.index].min) * kPage : 0;
}

}  // namespace tesmar::wasm
