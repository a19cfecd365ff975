// The reference of the resumable-upload benchmark: the tus project's own
// server with its file store, on 127.0.0.1 at a free port (printed on the
// first line), storing uploads in the folder given.
//
//   node bench/tus/reference_server.mjs FOLDER
import http from 'node:http';
import { Server } from '@tus/server';
import { FileStore } from '@tus/file-store';

const folder = process.argv[2];
const tus = new Server({ path: '/files', datastore: new FileStore({ directory: folder }) });
const server = http.createServer((req, res) => tus.handle(req, res));
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
