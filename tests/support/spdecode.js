// Decodes Sparkplug B payloads with the Eclipse Tahu library, for the tests: reads lines
// "TOPIC<TAB>BASE64" from standard input and writes one JSON line per message
// {"topic": …, "payload": …}. 64-bit integers are written as numbers, or as text when a number
// would lose digits; payloads that cannot be decoded give {"topic": …, "error": …}.
// With "encode" after the folder, it encodes instead: one JSON payload a line in, base64 out.
'use strict';
const path = require('path');
const modules = process.argv[2];
const sparkplug = require(path.join(modules, 'node_modules', 'sparkplug-payload')).get('spBv1.0');

function plain(value) {
    if (value === null || value === undefined) return value;
    if (typeof value === 'object' && typeof value.low === 'number' && typeof value.high === 'number'
        && typeof value.toString === 'function' && 'unsigned' in value) {
        const n = Number(value.toString());
        return Number.isSafeInteger(n) ? n : value.toString();
    }
    if (Buffer.isBuffer(value) || value instanceof Uint8Array) return Buffer.from(value).toString('base64');
    if (Array.isArray(value)) return value.map(plain);
    if (typeof value === 'object') {
        const out = {};
        for (const key of Object.keys(value)) out[key] = plain(value[key]);
        return out;
    }
    return value;
}

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
    if (process.argv[3] === 'encode') {
        for (const line of input.split('\n')) {
            if (line.length === 0) continue;
            const encoded = sparkplug.encodePayload(JSON.parse(line));
            process.stdout.write(Buffer.from(encoded).toString('base64') + '\n');
        }
        return;
    }
    for (const line of input.split('\n')) {
        if (line.length === 0) continue;
        const tab = line.indexOf('\t');
        const topic = line.slice(0, tab);
        try {
            const decoded = sparkplug.decodePayload(Buffer.from(line.slice(tab + 1), 'base64'));
            process.stdout.write(JSON.stringify({topic, payload: plain(decoded)}) + '\n');
        } catch (e) {
            process.stdout.write(JSON.stringify({topic, error: String(e)}) + '\n');
        }
    }
});
