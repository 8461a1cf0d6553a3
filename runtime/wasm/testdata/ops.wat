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
;; a loop with parameters: n + (n-1) + ... + 1
  (func (export "sum_down") (param $n i32) (result i32) (local $c i32)
    i32.const 0
    local.get $n
    loop (param i32 i32) (result i32)
      local.tee $c
      i32.add
      local.get $c
      i32.const 1
      i32.sub
      local.tee $c
      local.get $c
      br_if 0
      drop
    end)
  ;; branches that carry two values over others left on the stack
  (func (export "block_params") (result i32 i32)
    i32.const 1
    i32.const 2
    block (param i32 i32) (result i32 i32)
      i32.const 99
      i32.const 3
      i32.const 4
      br 0
    end)
  (func (export "table_params") (param i32) (result i32 i32)
    block (result i32 i32)
      block (result i32 i32)
        i32.const 7
        i32.const 8
        i32.const 9
        local.get 0
        br_table 0 1
      end
      i32.add
      i32.const 0
    end)
)
