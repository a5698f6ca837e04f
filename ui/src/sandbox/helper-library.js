// The `halvero` helper object that every request script sees.
//
// This file is evaluated as plain script text in two places: inside the interface's script worker and by
// the command-line tool's QuickJS. It may therefore use nothing but the language (ES2020): no DOM, no
// TextEncoder, no Web Crypto (random bytes come from crypto.getRandomValues only when the host has it).
// Evaluating it defines one function, `halveroHelpers(extensions)`, which builds a fresh frozen helper
// object. Each extension is a function that receives the object built so far and returns members to add
// to it; the assertion check arrives this way.
function halveroHelpers(extensions) {
  "use strict";

  // The texts scripts can see, in one place; the command-line tool shows the same ones.
  var TEXT = {
    expected: "expected ",
    got: ", got ",
    or: " or ",
    notOneOf: "not one of ",
    shouldBe: "should be ",
    shorterThan: "shorter than ",
    longerThan: "longer than ",
    doesNotMatch: "doesn't match ",
    below: "below ",
    above: "above ",
    fewerThan: "fewer than ",
    moreThan: "more than ",
    items: " items",
    missing: "missing ",
    unexpected: "unexpected ",
    noneOfAnyOf: "matches none of anyOf",
    notExactlyOneOf: "must match exactly one of oneOf",
    unknownUnit: "date.add: unknown unit ",
    knownUnits: " (use ms, s, m, h, d or w)",
    notADate: "not a valid date: ",
  };

  // ---- bytes and text ----

  function utf8Encode(text) {
    var out = [];
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) {
        out.push(c);
      } else if (c < 0x800) {
        out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
      } else if (c >= 0xd800 && c <= 0xdfff) {
        var next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
        if (c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
          var cp = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
          out.push(0xf0 | (cp >> 18), 0x80 | ((cp >> 12) & 63), 0x80 | ((cp >> 6) & 63), 0x80 | (cp & 63));
          i++;
        } else {
          // A lone surrogate has no UTF-8 form; encoders write the replacement character instead.
          out.push(0xef, 0xbf, 0xbd);
        }
      } else {
        out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      }
    }
    return out;
  }

  // The WHATWG decoder's rules, so that broken input reads the same as in a browser's TextDecoder.
  function utf8Decode(bytes) {
    var units = [];
    var chunks = [];
    function emit(cp) {
      if (cp > 0xffff) {
        cp -= 0x10000;
        units.push(0xd800 + (cp >> 10), 0xdc00 + (cp & 0x3ff));
      } else {
        units.push(cp);
      }
      if (units.length >= 8192) {
        chunks.push(String.fromCharCode.apply(null, units));
        units = [];
      }
    }
    var cp = 0;
    var needed = 0;
    var seen = 0;
    var lower = 0x80;
    var upper = 0xbf;
    for (var i = 0; i < bytes.length; i++) {
      var b = bytes[i];
      if (needed === 0) {
        if (b <= 0x7f) {
          emit(b);
        } else if (b >= 0xc2 && b <= 0xdf) {
          needed = 1;
          cp = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
          if (b === 0xe0) lower = 0xa0;
          if (b === 0xed) upper = 0x9f;
          needed = 2;
          cp = b & 0xf;
        } else if (b >= 0xf0 && b <= 0xf4) {
          if (b === 0xf0) lower = 0x90;
          if (b === 0xf4) upper = 0x8f;
          needed = 3;
          cp = b & 0x7;
        } else {
          emit(0xfffd);
        }
        continue;
      }
      if (b < lower || b > upper) {
        cp = needed = seen = 0;
        lower = 0x80;
        upper = 0xbf;
        emit(0xfffd);
        i--; // the byte starts something new
        continue;
      }
      lower = 0x80;
      upper = 0xbf;
      cp = (cp << 6) | (b & 0x3f);
      if (++seen === needed) {
        emit(cp);
        cp = needed = seen = 0;
      }
    }
    if (needed !== 0) emit(0xfffd);
    chunks.push(String.fromCharCode.apply(null, units));
    return chunks.join("");
  }

  function isByteList(x) {
    return Array.isArray(x) || (typeof ArrayBuffer !== "undefined" && ArrayBuffer.isView(x));
  }

  // Hash and HMAC input: a text as its UTF-8 bytes, or a list of byte values.
  function toBytes(x) {
    if (isByteList(x)) {
      var out = new Array(x.length);
      for (var i = 0; i < x.length; i++) out[i] = Number(x[i]) & 0xff;
      return out;
    }
    return utf8Encode(textOf(x));
  }

  function textOf(x) {
    return x === null || x === undefined ? "" : String(x);
  }

  function hex(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i++) s += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return s;
  }

  // ---- hashes ----

  // The message, 0x80, zeros and the bit length in 8 bytes, to a multiple of 64 bytes.
  function padded(bytes, littleEndian) {
    var total = (((bytes.length + 8) >> 6) + 1) << 6;
    var out = new Uint8Array(total);
    for (var i = 0; i < bytes.length; i++) out[i] = bytes[i];
    out[bytes.length] = 0x80;
    var bitsLow = (bytes.length * 8) >>> 0;
    var bitsHigh = Math.floor(bytes.length / 0x20000000) >>> 0;
    for (var k = 0; k < 4; k++) {
      if (littleEndian) {
        out[total - 8 + k] = (bitsLow >>> (8 * k)) & 0xff;
        out[total - 4 + k] = (bitsHigh >>> (8 * k)) & 0xff;
      } else {
        out[total - 1 - k] = (bitsLow >>> (8 * k)) & 0xff;
        out[total - 5 - k] = (bitsHigh >>> (8 * k)) & 0xff;
      }
    }
    return out;
  }

  function wordsToBytes(words, littleEndian) {
    var out = [];
    for (var i = 0; i < words.length; i++) {
      for (var k = 0; k < 4; k++) out.push((words[i] >>> (littleEndian ? 8 * k : 24 - 8 * k)) & 0xff);
    }
    return out;
  }

  // The sixteen 32-bit words of the 64-byte block at `off`.
  function blockWords(m, off, w, littleEndian) {
    for (var j = 0; j < 16; j++) {
      var p = off + 4 * j;
      w[j] = littleEndian
        ? m[p] | (m[p + 1] << 8) | (m[p + 2] << 16) | (m[p + 3] << 24)
        : (m[p] << 24) | (m[p + 1] << 16) | (m[p + 2] << 8) | m[p + 3];
    }
  }

  // Adds a block's working values into the running state, each modulo 2^32.
  function addInto(h, values) {
    for (var k = 0; k < h.length; k++) h[k] = (h[k] + values[k]) | 0;
  }

  function rotl(x, n) {
    return (x << n) | (x >>> (32 - n));
  }

  var MD5_K = [
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501, 0x698098d8,
    0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87,
    0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039,
    0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391,
  ];
  var MD5_S = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];

  function md5Bytes(bytes) {
    var m = padded(bytes, true);
    var h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476];
    var w = new Array(16);
    for (var off = 0; off < m.length; off += 64) {
      blockWords(m, off, w, true);
      var a = h[0];
      var b = h[1];
      var c = h[2];
      var d = h[3];
      for (var i = 0; i < 64; i++) {
        var f;
        var g;
        var round = i >> 4;
        if (round === 0) {
          f = (b & c) | (~b & d);
          g = i;
        } else if (round === 1) {
          f = (d & b) | (~d & c);
          g = (5 * i + 1) & 15;
        } else if (round === 2) {
          f = b ^ c ^ d;
          g = (3 * i + 5) & 15;
        } else {
          f = c ^ (b | ~d);
          g = (7 * i) & 15;
        }
        f = (f + a + MD5_K[i] + w[g]) | 0;
        a = d;
        d = c;
        c = b;
        b = (b + rotl(f, MD5_S[(round << 2) | (i & 3)])) | 0;
      }
      addInto(h, [a, b, c, d]);
    }
    return wordsToBytes(h, true);
  }

  function sha1Bytes(bytes) {
    var m = padded(bytes, false);
    var h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0];
    var w = new Array(80);
    for (var off = 0; off < m.length; off += 64) {
      blockWords(m, off, w, false);
      for (var t = 16; t < 80; t++) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
      var a = h[0];
      var b = h[1];
      var c = h[2];
      var d = h[3];
      var e = h[4];
      for (var i = 0; i < 80; i++) {
        var f;
        var k;
        if (i < 20) {
          f = (b & c) | (~b & d);
          k = 0x5a827999;
        } else if (i < 40) {
          f = b ^ c ^ d;
          k = 0x6ed9eba1;
        } else if (i < 60) {
          f = (b & c) | (b & d) | (c & d);
          k = 0x8f1bbcdc;
        } else {
          f = b ^ c ^ d;
          k = 0xca62c1d6;
        }
        var temp = (rotl(a, 5) + f + e + k + w[i]) | 0;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
      }
      addInto(h, [a, b, c, d, e]);
    }
    return wordsToBytes(h, false);
  }

  var SHA256_K = [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2,
  ];

  function rotr(x, n) {
    return (x >>> n) | (x << (32 - n));
  }

  function sha256Bytes(bytes) {
    var m = padded(bytes, false);
    var h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
    var w = new Array(64);
    for (var off = 0; off < m.length; off += 64) {
      blockWords(m, off, w, false);
      for (var t = 16; t < 64; t++) {
        var s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >>> 3);
        var s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >>> 10);
        w[t] = (w[t - 16] + s0 + w[t - 7] + s1) | 0;
      }
      var a = h[0];
      var b = h[1];
      var c = h[2];
      var d = h[3];
      var e = h[4];
      var f = h[5];
      var g = h[6];
      var hh = h[7];
      for (var i = 0; i < 64; i++) {
        var S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        var ch = (e & f) ^ (~e & g);
        var temp1 = (hh + S1 + ch + SHA256_K[i] + w[i]) | 0;
        var S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        var maj = (a & b) ^ (a & c) ^ (b & c);
        var temp2 = (S0 + maj) | 0;
        hh = g;
        g = f;
        f = e;
        e = (d + temp1) | 0;
        d = c;
        c = b;
        b = a;
        a = (temp1 + temp2) | 0;
      }
      addInto(h, [a, b, c, d, e, f, g, hh]);
    }
    return wordsToBytes(h, false);
  }

  // Both hashes used here have a 64-byte block.
  function hmac(hashBytes, key, message) {
    var k = toBytes(key);
    if (k.length > 64) k = hashBytes(k);
    var inner = new Array(64);
    var outer = new Array(64);
    for (var i = 0; i < 64; i++) {
      var byte = i < k.length ? k[i] : 0;
      inner[i] = byte ^ 0x36;
      outer[i] = byte ^ 0x5c;
    }
    return hashBytes(outer.concat(hashBytes(inner.concat(toBytes(message)))));
  }

  function digestText(bytes, encoding) {
    return encoding === "base64" ? base64FromBytes(bytes) : hex(bytes);
  }

  // ---- base64 ----

  var ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  function base64FromBytes(bytes) {
    var out = "";
    for (var i = 0; i < bytes.length; i += 3) {
      var n = (bytes[i] << 16) | ((bytes[i + 1] || 0) << 8) | (bytes[i + 2] || 0);
      out += ALPHABET[(n >> 18) & 63] + ALPHABET[(n >> 12) & 63];
      out += i + 1 < bytes.length ? ALPHABET[(n >> 6) & 63] : "=";
      out += i + 2 < bytes.length ? ALPHABET[n & 63] : "=";
    }
    return out;
  }

  function bytesFromBase64(text) {
    var values = [];
    for (var i = 0; i < text.length; i++) {
      var ch = text[i];
      if (ch === "-") ch = "+";
      else if (ch === "_") ch = "/";
      var v = ALPHABET.indexOf(ch);
      if (v >= 0) values.push(v);
    }
    var out = [];
    for (var j = 0; j + 1 < values.length; j += 4) {
      var n = (values[j] << 18) | (values[j + 1] << 12) | ((values[j + 2] || 0) << 6) | (values[j + 3] || 0);
      out.push((n >> 16) & 0xff);
      if (j + 2 < values.length) out.push((n >> 8) & 0xff);
      if (j + 3 < values.length) out.push(n & 0xff);
    }
    return out;
  }

  var base64 = {
    encode: function (text) {
      return base64FromBytes(utf8Encode(textOf(text)));
    },
    decode: function (text) {
      return utf8Decode(bytesFromBase64(textOf(text)));
    },
    encodeUrl: function (text) {
      return base64
        .encode(text)
        .replace(/\+/g, "-")
        .replace(/\//g, "_")
        .replace(/=+$/, "");
    },
  };

  // ---- identifiers ----

  function randomBytes(n) {
    var out = new Uint8Array(n);
    if (typeof crypto !== "undefined" && crypto && typeof crypto.getRandomValues === "function") {
      crypto.getRandomValues(out);
    } else {
      for (var i = 0; i < n; i++) out[i] = Math.floor(Math.random() * 256);
    }
    return out;
  }

  function uuid() {
    var b = randomBytes(16);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var h = hex(b);
    return h.slice(0, 8) + "-" + h.slice(8, 12) + "-" + h.slice(12, 16) + "-" + h.slice(16, 20) + "-" + h.slice(20);
  }

  // ---- dates ----

  var UNIT_MS = { ms: 1, s: 1000, m: 60000, h: 3600000, d: 86400000, w: 604800000 };

  function toDate(value) {
    var d = value === undefined || value === null ? new Date() : new Date(value instanceof Date ? value.getTime() : value);
    if (isNaN(d.getTime())) throw new RangeError(TEXT.notADate + String(value));
    return d;
  }

  function two(n) {
    return (n < 10 ? "0" : "") + n;
  }

  var date = {
    now: function () {
      return new Date().toISOString();
    },
    unix: function () {
      return Math.floor(Date.now() / 1000);
    },
    add: function (value, amount, unit) {
      var name = unit === undefined || unit === null ? "d" : String(unit);
      if (!hasOwn(UNIT_MS, name))
        throw new RangeError(TEXT.unknownUnit + JSON.stringify(name) + TEXT.knownUnits);
      var start = toDate(value);
      var result = new Date(start.getTime() + Number(amount === undefined ? 0 : amount) * UNIT_MS[name]);
      if (isNaN(result.getTime())) throw new RangeError(TEXT.notADate + String(amount));
      return result.toISOString();
    },
    format: function (value, format) {
      var d = toDate(value);
      var text = format === undefined || format === null ? "YYYY-MM-DD" : String(format);
      return text
        .replace("YYYY", String(d.getUTCFullYear()))
        .replace("MM", two(d.getUTCMonth() + 1))
        .replace("DD", two(d.getUTCDate()))
        .replace("HH", two(d.getUTCHours()))
        .replace("mm", two(d.getUTCMinutes()))
        .replace("ss", two(d.getUTCSeconds()));
    },
  };

  // ---- objects and lists ----

  function hasOwn(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  function pathKeys(path) {
    if (Array.isArray(path)) return path;
    if (path === undefined || path === null) return [];
    var text = String(path).replace(/\[([A-Za-z0-9_]+)\]/g, ".$1");
    if (text.slice(0, 2) === "$.") text = text.slice(2);
    else if (text[0] === "$") text = text.slice(1);
    return text.split(".").filter(function (key) {
      return key !== "";
    });
  }

  function get(object, path, fallback) {
    var keys = pathKeys(path);
    var current = object;
    for (var i = 0; i < keys.length; i++) {
      if (current === null || current === undefined) return fallback;
      current = current[keys[i]];
    }
    return current === undefined ? fallback : current;
  }

  function isEqual(a, b) {
    if (a === b) return true;
    if (a !== a && b !== b) return true; // NaN
    if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    var keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (var i = 0; i < keys.length; i++) {
      // Equal counts alone would let {x: undefined} equal {y: undefined}.
      if (!hasOwn(b, keys[i]) || !isEqual(a[keys[i]], b[keys[i]])) return false;
    }
    return true;
  }

  // A fresh data property even for names such as "__proto__".
  function put(object, key, value) {
    Object.defineProperty(object, key, { value: value, writable: true, enumerable: true, configurable: true });
  }

  function keyList(keys) {
    return Array.isArray(keys) ? keys.map(String) : keys === undefined || keys === null ? [] : [String(keys)];
  }

  function pick(object, keys) {
    var out = {};
    if (object === null || object === undefined) return out;
    keyList(keys).forEach(function (key) {
      if (key in Object(object)) put(out, key, object[key]);
    });
    return out;
  }

  function omit(object, keys) {
    var out = {};
    if (object === null || object === undefined) return out;
    var dropped = keyList(keys);
    Object.keys(object).forEach(function (key) {
      if (dropped.indexOf(key) < 0) put(out, key, object[key]);
    });
    return out;
  }

  function listOf(list) {
    return Array.isArray(list) ? list : list === null || list === undefined ? [] : Array.from(list);
  }

  function uniq(list) {
    var seen = new Set();
    return listOf(list).filter(function (item) {
      if (seen.has(item)) return false;
      seen.add(item);
      return true;
    });
  }

  function chunk(list, n) {
    var items = listOf(list);
    var size = n === undefined ? 1 : Math.floor(Number(n));
    if (!(size >= 1)) return [];
    var out = [];
    for (var i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
    return out;
  }

  function sum(list) {
    return listOf(list).reduce(function (total, item) {
      return total + Number(item);
    }, 0);
  }

  function keyReader(key) {
    return typeof key === "function"
      ? key
      : function (item) {
          return get(item, key);
        };
  }

  function groupBy(list, key) {
    var read = keyReader(key);
    var out = {};
    listOf(list).forEach(function (item) {
      var name = String(read(item));
      if (hasOwn(out, name)) out[name].push(item);
      else put(out, name, [item]);
    });
    return out;
  }

  function sortBy(list, key) {
    var read = keyReader(key);
    return listOf(list)
      .map(function (item) {
        return { item: item, key: read(item) };
      })
      .sort(function (x, y) {
        return x.key < y.key ? -1 : x.key > y.key ? 1 : 0;
      })
      .map(function (entry) {
        return entry.item;
      });
  }

  function cloneDeep(value) {
    if (value === undefined) return undefined;
    var text = JSON.stringify(value);
    return text === undefined ? undefined : JSON.parse(text);
  }

  // ---- JSON Schema subset ----

  function kindOf(value) {
    if (value === null) return "null";
    if (Array.isArray(value)) return "array";
    if (typeof value === "number" && Number.isInteger(value)) return "integer";
    return typeof value;
  }

  function json(value) {
    try {
      var text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (e) {
      return String(value);
    }
  }

  function isSchema(schema) {
    return schema !== null && typeof schema === "object" && !Array.isArray(schema);
  }

  function validateAt(value, schema, path, errors) {
    if (!isSchema(schema)) return;
    function fail(message) {
      errors.push(path + ": " + message);
    }
    var kind = kindOf(value);
    if (schema.type !== undefined) {
      var allowed = Array.isArray(schema.type) ? schema.type.map(String) : [String(schema.type)];
      var fits = allowed.indexOf(kind) >= 0 || (kind === "integer" && allowed.indexOf("number") >= 0);
      if (!fits) {
        fail(TEXT.expected + allowed.join(TEXT.or) + TEXT.got + kind);
        return;
      }
    }
    if (Array.isArray(schema.enum)) {
      var listed = schema.enum.some(function (option) {
        return isEqual(option, value);
      });
      if (!listed) fail(TEXT.notOneOf + json(schema.enum));
    }
    if (hasOwn(schema, "const") && !isEqual(schema.const, value)) fail(TEXT.shouldBe + json(schema.const));
    if (typeof value === "string") {
      // Lengths count characters, not UTF-16 units, as JSON Schema does.
      var length = Array.from(value).length;
      if (typeof schema.minLength === "number" && length < schema.minLength) fail(TEXT.shorterThan + schema.minLength);
      if (typeof schema.maxLength === "number" && length > schema.maxLength) fail(TEXT.longerThan + schema.maxLength);
      if (typeof schema.pattern === "string" && !new RegExp(schema.pattern).test(value))
        fail(TEXT.doesNotMatch + schema.pattern);
    }
    if (typeof value === "number") {
      if (typeof schema.minimum === "number" && value < schema.minimum) fail(TEXT.below + schema.minimum);
      if (typeof schema.maximum === "number" && value > schema.maximum) fail(TEXT.above + schema.maximum);
    }
    if (Array.isArray(value)) {
      if (typeof schema.minItems === "number" && value.length < schema.minItems)
        fail(TEXT.fewerThan + schema.minItems + TEXT.items);
      if (typeof schema.maxItems === "number" && value.length > schema.maxItems)
        fail(TEXT.moreThan + schema.maxItems + TEXT.items);
      if (isSchema(schema.items)) {
        value.forEach(function (item, i) {
          validateAt(item, schema.items, path + "[" + i + "]", errors);
        });
      }
    } else if (value !== null && typeof value === "object") {
      if (Array.isArray(schema.required)) {
        schema.required.forEach(function (key) {
          if (!hasOwn(value, key)) fail(TEXT.missing + key);
        });
      }
      var properties = isSchema(schema.properties) ? schema.properties : {};
      Object.keys(value).forEach(function (key) {
        var at = path + "." + key;
        if (hasOwn(properties, key)) validateAt(value[key], properties[key], at, errors);
        else if (schema.additionalProperties === false) fail(TEXT.unexpected + key);
        else if (isSchema(schema.additionalProperties)) validateAt(value[key], schema.additionalProperties, at, errors);
      });
    }
    if (Array.isArray(schema.allOf)) {
      schema.allOf.forEach(function (sub) {
        validateAt(value, sub, path, errors);
      });
    }
    function matches(sub) {
      var found = [];
      validateAt(value, sub, path, found);
      return found.length === 0;
    }
    if (Array.isArray(schema.anyOf) && !schema.anyOf.some(matches)) fail(TEXT.noneOfAnyOf);
    if (Array.isArray(schema.oneOf) && schema.oneOf.filter(matches).length !== 1) fail(TEXT.notExactlyOneOf);
  }

  function validateSchema(value, schema) {
    var errors = [];
    validateAt(value, schema, "$", errors);
    return errors;
  }

  // ---- the object ----

  var helpers = {
    sha1: function (x) {
      return hex(sha1Bytes(toBytes(x)));
    },
    sha256: function (x) {
      return hex(sha256Bytes(toBytes(x)));
    },
    md5: function (x) {
      return hex(md5Bytes(toBytes(x)));
    },
    hmacSha256: function (key, message, encoding) {
      return digestText(hmac(sha256Bytes, key, message), encoding);
    },
    hmacSha1: function (key, message, encoding) {
      return digestText(hmac(sha1Bytes, key, message), encoding);
    },
    base64: Object.freeze(base64),
    uuid: uuid,
    date: Object.freeze(date),
    get: get,
    isEqual: isEqual,
    pick: pick,
    omit: omit,
    uniq: uniq,
    chunk: chunk,
    sum: sum,
    groupBy: groupBy,
    sortBy: sortBy,
    cloneDeep: cloneDeep,
    validateSchema: validateSchema,
  };

  (extensions || []).forEach(function (extend) {
    var members = extend(helpers);
    Object.keys(members || {}).forEach(function (name) {
      helpers[name] = members[name];
    });
  });

  // Frozen, so that one script in a chain cannot change what the assertions after it rely on.
  return Object.freeze(helpers);
}
