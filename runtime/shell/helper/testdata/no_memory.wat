(module
  (func (export "helper_f") (param i32 i32) (result i64) (i64.const 0)))
