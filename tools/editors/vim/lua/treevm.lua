-- The treevm language server in Neovim 0.7 and later: require("treevm").setup() starts
-- `treevm lsp` (or opts.cmd) for every treevm buffer and attaches the buffer to it.
--   opts.cmd         the server command, default { "treevm", "lsp" }
--   opts.on_attach   called with (client, bufnr), e.g. to map keys
-- Formatting is vim.lsp.buf.formatting() in 0.7, through the formatter.
local M = {}

function M.setup(opts)
  opts = opts or {}
  local client_id = nil
  local function attach(bufnr)
    if client_id == nil or vim.lsp.get_client_by_id(client_id) == nil then
      client_id = vim.lsp.start_client({
        name = "treevm",
        cmd = opts.cmd or { "treevm", "lsp" },
        root_dir = vim.fn.getcwd(),
        on_attach = opts.on_attach,
      })
    end
    if client_id ~= nil then
      vim.lsp.buf_attach_client(bufnr, client_id)
    end
  end
  vim.api.nvim_create_autocmd("FileType", {
    pattern = "treevm",
    callback = function(args) attach(args.buf) end,
  })
  if vim.bo.filetype == "treevm" then attach(vim.api.nvim_get_current_buf()) end
end

return M
