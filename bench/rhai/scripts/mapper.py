import json
payload = "{\"request_id\":\"req-42\",\"customer\":{\"email\":\"Ann@Example.COM\",\"name\":\"  Ann  \"},\"items\":[{\"sku\":\"SKU0000\",\"name\":\"widget number 0\",\"qty\":1,\"price\":1.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0001\",\"name\":\"widget number 1\",\"qty\":2,\"price\":2.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0002\",\"name\":\"widget number 2\",\"qty\":3,\"price\":3.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0003\",\"name\":\"widget number 3\",\"qty\":4,\"price\":4.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0004\",\"name\":\"widget number 4\",\"qty\":5,\"price\":5.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0005\",\"name\":\"widget number 5\",\"qty\":6,\"price\":6.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0006\",\"name\":\"widget number 6\",\"qty\":7,\"price\":7.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0007\",\"name\":\"widget number 7\",\"qty\":1,\"price\":8.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0008\",\"name\":\"widget number 8\",\"qty\":2,\"price\":9.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0009\",\"name\":\"widget number 9\",\"qty\":3,\"price\":10.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0010\",\"name\":\"widget number 10\",\"qty\":4,\"price\":11.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0011\",\"name\":\"widget number 11\",\"qty\":5,\"price\":12.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0012\",\"name\":\"widget number 12\",\"qty\":6,\"price\":13.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0013\",\"name\":\"widget number 13\",\"qty\":7,\"price\":14.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0014\",\"name\":\"widget number 14\",\"qty\":1,\"price\":15.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0015\",\"name\":\"widget number 15\",\"qty\":2,\"price\":16.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0016\",\"name\":\"widget number 16\",\"qty\":3,\"price\":17.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0017\",\"name\":\"widget number 17\",\"qty\":4,\"price\":18.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0018\",\"name\":\"widget number 18\",\"qty\":5,\"price\":19.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0019\",\"name\":\"widget number 19\",\"qty\":6,\"price\":20.5,\"tags\":[\"a\",\"b\"]}]}"
total = 0
for rnd in range(2000):
    p = json.loads(payload)
    email = p["customer"]["email"].lower()
    out = []
    for item in p["items"]:
        m = {
            "relation": "source.item",
            "id": f"{p['request_id']}:{item['sku']}",
            "name": item["name"].upper(),
            "email": email,
            "qty": item["qty"],
            "price": item["price"] * 1.2,
            "tag": item["sku"][0:3] + "-" + str(item["qty"]),
        }
        out.append(m)
    total += len(out)
print(total)
