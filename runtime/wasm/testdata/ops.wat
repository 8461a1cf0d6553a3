;; Sign extension, saturating conversions and bulk memory.
(module
  (memory (export "memory") 1 1)
  (data $hello "hello")
  (func (export "i32.extend8_s") (param i32) (result i32) local.get 0 i32.extend8_s)
  (func (export "i32.extend16_s") (param i32) (result i32) local.get 0 i32.extend16_s)
  (func (export "i64.extend8_s") (param i64) (result i64) local.get 0 i64.extend8_s)
  (func (export "i64.extend16_s") (param i64) (result i64) local.get 0 i64.extend16_s)
  (func (export "i64.extend32_s") (param i64) (result i64) local.get 0 i64.extend32_s)
  (func (export "i32.trunc_sat_f32_s") (param f32) (result i32) local.get 0 i32.trunc_sat_f32_s)
  (func (export "i32.trunc_sat_f32_u") (param f32) (result i32) local.get 0 i32.trunc_sat_f32_u)
  (func (export "i32.trunc_sat_f64_s") (param f64) (result i32) local.get 0 i32.trunc_sat_f64_s)
  (func (export "i32.trunc_sat_f64_u") (param f64) (result i32) local.get 0 i32.trunc_sat_f64_u)
  (func (export "i64.trunc_sat_f32_s") (param f32) (result i64) local.get 0 i64.trunc_sat_f32_s)
  (func (export "i64.trunc_sat_f32_u") (param f32) (result i64) local.get 0 i64.trunc_sat_f32_u)
  (func (export "i64.trunc_sat_f64_s") (param f64) (result i64) local.get 0 i64.trunc_sat_f64_s)
  (func (export "i64.trunc_sat_f64_u") (param f64) (result i64) local.get 0 i64.trunc_sat_f64_u)
  (func (export "fill") (param i32 i32 i32)
    local.get 0 local.get 1 local.get 2 memory.fill)
  (func (export "copy") (param i32 i32 i32)
    local.get 0 local.get 1 local.get 2 memory.copy)
  (func (export "init") (param i32 i32 i32)
    local.get 0 local.get 1 local.get 2 memory.init $hello)
  (func (export "drop")
    data.drop $hello)
  (func (export "load8") (param i32) (result i32)
    local.get 0 i32.load8_u)
  ;; multi-value: a block with two results and a function returning two values
  (func (export "swap") (param i32 i32) (result i32 i32)
    local.get 1
    local.get 0)
  (func (export "sum_pair") (result i32)
    block (result i32 i32)
      i32.const 3
      i32.const 4
    end
    i32.add)
)
