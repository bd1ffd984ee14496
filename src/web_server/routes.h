// The route operations of the service and their dispatch. Each runs to its end on its
// connection's thread and returns its reply; what it does not catch ends the request without a
// reply. Any request thread.
#pragma once

#include "web_server/error_log.h"
#include "web_server/http.h"

namespace marloft::web_server {

// The service's dispatch: GET and POST go to do_GET / do_POST, any other method gets the
// standard 501 page. Called by the transport once the request passed its access checks.
Response handle_request(Request& request);
Response do_GET(Request& request);
Response do_POST(Request& request);

Response _send_static(Request& request);          // GET any other path
Response _error_log(Request& request);            // GET /api/erros_srv
Response _key_status(Request& request);           // GET /api/groq/status
Response _preview(Request& request);              // GET /api/preview/TOKEN/INDEX
Response _opened_file(Request& request);          // GET /api/arquivo/TOKEN
Response _processar(Request& request);            // POST /api/processar
Response _recortar(Request& request);             // POST /api/recortar
Response _trechos(Request& request);              // POST /api/trechos
Response _visao_geral(Request& request);          // GET /api/visao_geral
Response _silencios(Request& request);            // GET /api/silencios
Response _exportar(Request& request);             // POST /api/exportar
Response _existentes(Request& request);           // POST /api/existentes
Response _lista(Request& request);                // POST /api/lista
Response _ler_lista(Request& request);            // POST /api/lista/ler?token=&nome=
Response _legenda(Request& request);              // POST /api/legenda
Response _exportar_srt(Request& request);         // POST /api/exportar_srt
Response _legenda_existentes(Request& request);   // POST /api/legenda/existentes
Response _legenda_editada(Request& request);      // POST /api/legenda/editada
Response _legenda_onda(Request& request);         // POST /api/legenda/onda
Response _legenda_quebrar(Request& request);      // POST /api/legenda/quebrar
Response _save_key(Request& request);             // POST /api/groq/set
Response _pasta(Request& request);                // POST /api/pasta
Response _abrir(Request& request);                // POST /api/abrir
Response _job_progress(Request& request);         // GET /api/progresso?job=ID (jobs.h)
Response _cancel_job(Request& request);           // POST /api/cancelar?job=ID (jobs.h)
Response _projetos(Request& request);             // GET /api/projetos
Response _ler_projeto(Request& request);          // GET /api/projeto?id=ID
Response _salvar_projeto(Request& request);       // POST /api/projeto
Response _apagar_projeto(Request& request);       // POST /api/projeto/apagar?id=ID
Response _procurar_projeto(Request& request);     // POST /api/projeto/procurar
Response _salvar_projeto_como(Request& request);  // POST /api/projeto/salvar_como?pasta=&nome=
Response _abrir_projeto(Request& request);        // POST /api/projeto/abrir
Response _escolher_projeto(Request& request);     // POST /api/projeto/escolher?modo=&nome=
Response _audio_do_projeto(Request& request);     // POST /api/projeto/audio?id=ID
Response _caminho_arquivo(Request& request);      // POST /api/arquivo/caminho (chosen_files.h)
// POST /api/acesso, which sets the access cookie, is the transport's own (access.h).

}  // namespace marloft::web_server
